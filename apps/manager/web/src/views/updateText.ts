// What the settings panel and the update dialog say for an update record.
import type { AssistantUpdateRecord } from '../lib/desktopClient';
import { sizeText } from '../lib/format';

export const BUILT_IN_VERSION = __APP_VERSION__;
const OFFER_STATES = ['available', 'revoked', 'unsupported'];
const INSTALLER_OPENED_NOTE = '请退出 Pellory 助手，将新版本拖入“应用程序”并选择替换，然后重新打开。';
const INSTALLING_NOTE = '助手即将关闭，安装完成后会自动重新打开。';

function progress(record: AssistantUpdateRecord): string {
  return `${record.percent ?? 0}% · ${sizeText(record.totalBytes)}`;
}

export type PanelKind = 'checking' | 'check_failed' | 'installer_opened' | 'installing' | 'downloading' | 'offer' | 'up_to_date' | 'other';

export function panelKind(record: AssistantUpdateRecord | null, checking: boolean): PanelKind {
  if (checking) return 'checking';
  const s = record?.state ?? 'idle';
  if (OFFER_STATES.includes(s)) return 'offer';
  if (s === 'check_failed' || s === 'installer_opened' || s === 'installing' || s === 'downloading' || s === 'up_to_date') return s;
  return 'other';
}

export function panelText(record: AssistantUpdateRecord | null, checking: boolean, isMac: boolean): { kind: PanelKind; title: string; notes: string } {
  const kind = panelKind(record, checking);
  const target = record?.targetVersion ?? '';
  switch (kind) {
    case 'checking':
      return { kind, title: '正在检查更新', notes: '正在确认是否有新版本。' };
    case 'check_failed':
      return { kind, title: '暂时无法确认新版本', notes: '请检查网络连接，然后重新检查更新。' };
    case 'installer_opened':
      return { kind, title: 'DMG 已打开', notes: INSTALLER_OPENED_NOTE };
    case 'installing':
      return { kind, title: `正在安装 ${target}`, notes: INSTALLING_NOTE };
    case 'downloading':
      return { kind, title: `正在准备 ${target}`, notes: progress(record as AssistantUpdateRecord) };
    case 'offer':
      return {
        kind,
        title: `发现 Pellory 助手新版本 ${target}`,
        notes: record?.releaseNotes?.[0] ?? (isMac ? '下载新版本后，请按提示替换“应用程序”中的旧应用。' : '更新包准备完成后，助手会自动重启。'),
      };
    case 'up_to_date':
      return { kind, title: '当前已是最新版本', notes: `Pellory 助手 ${record?.currentVersion || BUILT_IN_VERSION} 已是最新版本。` };
    default:
      return { kind, title: '助手版本更新', notes: '检查是否有可用的新版本。' };
  }
}

export function dialogText(record: AssistantUpdateRecord): { heading: string; notes: string; footer: 'spinner-installing' | 'spinner-downloading' | 'none' | 'start' } {
  const s = record.state;
  const target = record.targetVersion ?? '';
  const preparing = s === 'downloading' || s === 'cancelling';
  const required = s === 'revoked' || s === 'unsupported';
  const heading =
    s === 'installer_opened'
      ? 'DMG 已打开'
      : required
        ? '当前版本需要更新'
        : s === 'installing'
          ? `正在安装 ${target}`
          : preparing
            ? `正在准备 ${target}`
            : `发现 Pellory 助手新版本 ${target}`;
  const notes =
    s === 'installer_opened'
      ? INSTALLER_OPENED_NOTE
      : s === 'installing'
        ? INSTALLING_NOTE
        : preparing
          ? progress(record)
          : (record.releaseNotes?.[0] ?? '为了继续使用，请立即更新助手。');
  const footer = s === 'installing' ? 'spinner-installing' : preparing ? 'spinner-downloading' : s === 'installer_opened' ? 'none' : 'start';
  return { heading, notes, footer };
}
