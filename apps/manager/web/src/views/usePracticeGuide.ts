// The skill guide's reads: the tutorial texts and the practice package catalogue, read together for
// the signed-in account; and the one check every practice command makes first.
import { useResource } from '../app/hooks/useLatest';
import type { ShellApi } from '../app/shellTypes';
import type { DesktopCommandClient } from '../lib/desktopClient';
import { errorText } from '../lib/errors';
import { CATALOG_INVALID, type PracticeCatalog, type TutorialContent, loadTutorialContent, validateCatalog } from '../lib/practice';

export type PracticeShell = Pick<ShellApi, 'desktopClient' | 'session'>;

/** What the guide shows: its texts and catalogue, or the reason it has none. */
export type GuideRead = { kind: 'ready'; content: TutorialContent; catalog: PracticeCatalog } | { kind: 'error'; message: string };

/** The practice commands' client; a text the page shows when the account or the desktop window is missing. */
export function practiceClient(accountID: string, desktop: boolean, shell: PracticeShell): DesktopCommandClient {
  if (!accountID.trim()) throw new Error('请先登录，再使用skill技能。');
  if (!desktop || !shell.desktopClient) throw new Error('请在 macOS Pellory 助手中使用skill技能。');
  return shell.desktopClient;
}

async function readGuide(accountID: string, desktop: boolean, shell: PracticeShell, signal: AbortSignal): Promise<GuideRead> {
  try {
    await shell.session.prepareAccess();
    // A read replaced while the sign-in was proved starts none of its downloads.
    if (signal.aborted) return { kind: 'error', message: '' };
    const [content, catalog] = await Promise.all([
      loadTutorialContent(),
      (async () => {
        const valid = validateCatalog(await practiceClient(accountID, desktop, shell).practiceCatalog(accountID));
        if (!valid) throw new Error(CATALOG_INVALID);
        return valid;
      })(),
    ]);
    return { kind: 'ready', content, catalog };
  } catch (failure) {
    return { kind: 'error', message: errorText(failure, '') };
  }
}

const NOT_READ: GuideRead | null = null;

/** The guide of the signed-in account (null while it is read), read again by `reload()`. */
export function usePracticeGuide(accountID: string, desktop: boolean, shell: PracticeShell) {
  return useResource(accountID ? (signal) => readGuide(accountID, desktop, shell, signal) : null, [accountID, desktop, shell], { initial: NOT_READ });
}
