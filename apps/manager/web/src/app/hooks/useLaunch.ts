import { useCallback, useRef, useState } from 'react';
import type { DesktopCommandClient } from '../../lib/desktopClient';
import { errorText } from '../../lib/errors';

interface LaunchDeps {
  notify(text: string): void;
  ensurePelloryConnection(): Promise<boolean>;
  refreshLocalSnapshot(showToast?: boolean, force?: boolean): Promise<void>;
}

/** Starting Codex (one launch at a time, after the connection is ready) and choosing an existing Codex.app. */
export function useLaunch(desktop: DesktopCommandClient | null, { notify, ensurePelloryConnection, refreshLocalSnapshot }: LaunchDeps) {
  const [launching, setLaunching] = useState(false);
  const launchGuard = useRef(false);

  const launch = useCallback(async () => {
    if (launchGuard.current) return;
    if (!desktop) {
      notify('请在 Pellory 助手桌面窗口中启动');
      return;
    }
    launchGuard.current = true;
    setLaunching(true);
    try {
      if (!(await ensurePelloryConnection())) return;
      const outcome = await desktop.launchCodex('');
      notify(outcome.message);
      await refreshLocalSnapshot(false, false);
    } catch (error) {
      notify(errorText(error, 'Codex 启动没有完成'));
    } finally {
      launchGuard.current = false;
      setLaunching(false);
    }
  }, [desktop, ensurePelloryConnection, notify, refreshLocalSnapshot]);

  const chooseCodex = useCallback(async () => {
    if (!desktop) return;
    try {
      // The app is a folder: the Linux package's install root (a macOS bundle is one too).
      // A folder chooser picks it; the backend also takes the package's `ChatGPT`,
      // `codex-launcher` or `/usr/bin/chatgpt` and stores the install root. No extension
      // filter: in a folder chooser it would hide the install folder.
      const picked = await desktop.openDialog({
        title: '选择 Codex.app',
        directory: true,
        multiple: false,
      });
      const path = typeof picked === 'string' ? picked : Array.isArray(picked) && picked.length === 1 && typeof picked[0] === 'string' ? picked[0] : '';
      if (!path) return;
      const outcome = await desktop.selectMacosCodex(path);
      notify(outcome.message);
      if (outcome.status === 'ok') await refreshLocalSnapshot(false, false);
    } catch (error) {
      notify(errorText(error, '选择应用未完成'));
    }
  }, [desktop, notify, refreshLocalSnapshot]);

  return { launching, launch, chooseCodex };
}
