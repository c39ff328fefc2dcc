import type { ReactNode, RefObject } from 'react';
import {
  BookOpen,
  CircleHelp,
  CreditCard,
  Download,
  House,
  ListFilter,
  type LucideIcon,
  Moon,
  ReceiptText,
  RefreshCw,
  Send,
  Settings,
  Sun,
  TriangleAlert,
  UserRound,
  WifiOff,
  X,
} from 'lucide-react';
import type { AssistantUpdateRecord } from '../lib/desktopClient';
import { balanceText, displayName } from '../lib/format';
import { type RequestSnapshot, networkNotice } from '../lib/requestState';
import type { AssistantAccount } from '../lib/types';
import { Dialog } from '../views/Dialog';
import { PAGE_HEADING_ID } from '../views/focus';
import { ProductLogo } from '../views/ui';
import type { AccountStatus, CapabilityStatus, SessionProblem, ShellApi, Theme, ViewId } from './shellTypes';

const NAV: { group: string; items: { id: ViewId; label: string; icon: LucideIcon }[] }[] = [
  { group: '开始使用', items: [{ id: 'home', label: '首页', icon: House }] },
  {
    group: '模型与消费',
    items: [
      { id: 'channels', label: '价格与通道', icon: ListFilter },
      { id: 'plans', label: '额度充值', icon: CreditCard },
      { id: 'models', label: '模型支持', icon: ListFilter },
      { id: 'request', label: '模型对话', icon: Send },
      { id: 'usage', label: '模型消费', icon: ReceiptText },
    ],
  },
  { group: '常用功能', items: [{ id: 'guide', label: 'skill技能', icon: BookOpen }] },
  {
    group: '遇到问题',
    items: [
      { id: 'install', label: '安装与修复', icon: Download },
      { id: 'support', label: '帮助与反馈', icon: CircleHelp },
    ],
  },
  { group: '其他', items: [{ id: 'settings', label: '设置', icon: Settings }] },
];

const UPDATE_DOT_STATES = ['available', 'revoked', 'unsupported'];

interface FrameProps {
  view: ViewId;
  /** The top bar's heading and line for the view. */
  title: string;
  description: string;
  theme: Theme;
  capability: CapabilityStatus;
  signedIn: boolean;
  connected: boolean;
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  sessionProblem: SessionProblem;
  signingOut: boolean;
  updateRecord: AssistantUpdateRecord | null;
  updateChecking: boolean;
  network: RequestSnapshot;
  networkRefreshing: boolean;
  toast: string;
  toastLeaving: boolean;
  adminNotice: boolean;
  shell: Pick<ShellApi, 'frame' | 'session' | 'update'>;
  workspaceRef: RefObject<HTMLElement | null>;
  overlays: ReactNode;
  children: ReactNode;
}

/** One line above the page: what is wrong, and the one button that deals with it. */
interface NoticeLine {
  key: string;
  tone: 'warning' | 'danger';
  icon: LucideIcon;
  title?: string;
  text: string;
  action: {
    label: string;
    /** While set, the button is disabled and shows `busyLabel`. */
    busy?: boolean;
    busyLabel?: string;
    /** The refresh icon before the label, spinning while busy. */
    refreshIcon?: boolean;
    run(): void;
  };
}

/** The notices the frame shows above the page, in their order on screen. */
function frameNotices(props: FrameProps): NoticeLine[] {
  const { shell } = props;
  const record = props.updateRecord;
  const lines: NoticeLine[] = [];
  if (props.capability === 'error') {
    lines.push({ key: 'capability', tone: 'warning', icon: TriangleAlert, text: '本机信息暂时无法读取。', action: { label: '重新读取', run: shell.frame.retryCapabilities } });
  }
  if (record?.state === 'check_failed') {
    lines.push({
      key: 'update-check',
      tone: 'warning',
      icon: TriangleAlert,
      text: '暂时无法确认新版本，请检查网络后重试。',
      action: { label: '重新检查更新', busy: props.updateChecking, busyLabel: '正在重试…', run: () => void shell.update.check(false, true) },
    });
  }
  if (record?.state === 'failed') {
    lines.push({
      key: 'update-failed',
      tone: 'danger',
      icon: TriangleAlert,
      text: record.releaseNotes[0] ?? '更新未完成，请重新检查更新。',
      action: { label: '重新检查更新', run: () => void shell.update.check(false, false) },
    });
  }
  if (props.sessionProblem === 'load') {
    lines.push({
      key: 'session-load',
      tone: 'warning',
      icon: TriangleAlert,
      text: '本机登录信息暂时无法读取，请重试；持续失败时请联系支持。',
      action: { label: '重新读取', run: shell.session.retryStoredSignIn },
    });
  }
  if (props.sessionProblem === 'clear') {
    lines.push({
      key: 'session-clear',
      tone: 'danger',
      icon: TriangleAlert,
      text: '退出尚未完成，请重试清理本机连接。',
      action: { label: '重试退出', busy: props.signingOut, busyLabel: '正在退出…', run: () => void shell.session.signOut() },
    });
  }
  const network = networkNotice(props.network);
  if (network) {
    lines.push({
      key: 'network',
      tone: 'warning',
      icon: WifiOff,
      title: network.title,
      text: network.line,
      action: { label: '刷新网络', busy: props.networkRefreshing, busyLabel: '正在刷新', refreshIcon: true, run: () => void shell.frame.refreshNetwork() },
    });
  }
  return lines;
}

function Notice({ line }: { line: NoticeLine }) {
  const { icon: Icon, action } = line;
  return (
    <div className={`console-notice console-tone-${line.tone}`} role="status">
      <Icon size={18} aria-hidden className="console-notice-icon" />
      <div className="console-notice-body">
        {line.title ? <strong>{line.title}</strong> : null}
        <span>{line.text}</span>
      </div>
      <button type="button" className="console-button" disabled={action.busy} onClick={action.run}>
        {action.refreshIcon ? <RefreshCw size={14} aria-hidden className={action.busy ? 'console-spin' : undefined} /> : null}
        {action.busy ? action.busyLabel : action.label}
      </button>
    </div>
  );
}

export function Frame(props: FrameProps) {
  const { shell, view, signedIn } = props;
  const marked = view === 'login' || view === 'account' ? 'home' : view;
  const record = props.updateRecord;
  const badge = props.connected
    ? { tone: 'success', label: 'Pellory已连接' }
    : signedIn
      ? { tone: 'info', label: 'Pellory已登录' }
      : { tone: 'neutral', label: '等待登录' };

  return (
    <div className={`console-app console-theme-${props.theme}`}>
      <a className="console-skip-link" href="#console-main">
        跳到主要内容
      </a>
      <aside className="console-sidebar">
        <div className="console-brand">
          <ProductLogo size={32} className="console-brand-logo" />
          <div>
            <div className="console-brand-name">Pellory 助手</div>
            <div className="console-brand-line">安装、启动、使用</div>
          </div>
        </div>
        <nav aria-label="主导航" className="console-nav">
          {NAV.map((group) => (
            <div key={group.group} className="console-nav-group">
              <div className="console-nav-group-title">{group.group}</div>
              {group.items.map(({ id, label, icon: Icon }) => {
                const dot = id === 'settings' && record && UPDATE_DOT_STATES.includes(record.state);
                return (
                  <button
                    key={id}
                    type="button"
                    className={`console-nav-item${marked === id ? ' console-nav-item-active' : ''}`}
                    aria-current={marked === id ? 'page' : undefined}
                    aria-label={dot ? '设置，有可用更新' : undefined}
                    onClick={() => shell.frame.navigate(id)}
                  >
                    <Icon size={16} aria-hidden />
                    <span>{label}</span>
                    {dot ? <span className="console-nav-dot" aria-hidden /> : null}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="console-help-box">
          <strong>遇到问题不用猜</strong>
          <span>打开“帮助与反馈”，助手会告诉你下一步。</span>
        </div>
      </aside>
      <section className={`console-workspace${view === 'guide' ? ' console-workspace-guide' : ''}`} ref={props.workspaceRef}>
        <header className="console-topbar" role="banner">
          <div className="console-topbar-text">
            <h1 id={PAGE_HEADING_ID} tabIndex={-1}>
              {props.title}
            </h1>
            <p>{props.description}</p>
          </div>
          <div className="console-topbar-actions">
            <span className={`console-badge console-tone-${badge.tone}`}>{badge.label}</span>
            {signedIn ? (
              <button type="button" className="console-account-chip" onClick={() => shell.frame.navigate('account')}>
                <UserRound size={16} aria-hidden />
                <span className="console-account-chip-name">{displayName(props.account, props.accountStatus)}</span>
                <span className="console-account-chip-balance">模型额度 {balanceText(props.account, props.accountStatus)}</span>
              </button>
            ) : null}
            <button type="button" className="console-icon-button" aria-label="切换主题" title="切换主题" onClick={shell.frame.toggleTheme}>
              {props.theme === 'light' ? <Moon size={16} aria-hidden /> : <Sun size={16} aria-hidden />}
            </button>
            <button type="button" className="console-icon-button" aria-label="帮助与反馈" title="帮助与反馈" onClick={() => shell.frame.navigate('support')}>
              <CircleHelp size={16} aria-hidden />
            </button>
          </div>
        </header>
        <main id="console-main" className="console-main" tabIndex={-1}>
          {frameNotices(props).map((line) => (
            <Notice key={line.key} line={line} />
          ))}
          {props.children}
        </main>
      </section>
      {props.adminNotice ? <AdminNotice onClose={shell.frame.closeAdminNotice} /> : null}
      {props.overlays}
      <div className="console-toast-region" role="status" aria-live="polite">
        {props.toast ? <div className={`console-toast${props.toastLeaving ? ' console-toast-leaving' : ''}`}>{props.toast}</div> : null}
      </div>
    </div>
  );
}

function AdminNotice({ onClose }: { onClose(): void }) {
  return (
    <Dialog labelledBy="console-admin-title">
        <button type="button" className="console-dialog-close" aria-label="关闭权限提示" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
        <div className="console-eyebrow">启动提示</div>
        <h2 id="console-admin-title">当前助手不是管理员权限</h2>
        <p>
          Codex 仍可尝试启动，但中文界面补丁和受保护安装目录的写入可能失败。需要完整启用这些功能时，请关闭助手后右键选择“以管理员身份运行”。
        </p>
        <div className="console-dialog-actions">
          <button type="button" className="console-button console-button-primary" onClick={onClose}>
            知道了
          </button>
        </div>
    </Dialog>
  );
}
