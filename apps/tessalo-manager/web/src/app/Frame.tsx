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
import { balanceText, displayName } from '../lib/format';
import { type RequestSnapshot, networkNotice } from '../lib/requestState';
import type { SessionProblem, ShellApi, ViewId } from './shellTypes';

export const VIEW_TEXT: Record<ViewId, { title: string; description: string }> = {
  home: { title: '首页', description: '查看现在能不能用，并完成唯一需要处理的下一步' },
  login: { title: '登录Pellory', description: '登录后自动读取模型额度、支持模型和消费记录' },
  account: { title: '账号中心', description: '管理当前账号和助手登录状态' },
  channels: { title: '价格与通道', description: '看懂模型价格，选择适合你的使用方式' },
  plans: { title: '额度充值', description: '选择人民币额度包，充值后长期有效' },
  models: { title: '模型支持', description: '查看全部支持模型、适合任务和美元参考价' },
  request: { title: '模型对话', description: '选择模型和通道后开始使用' },
  usage: { title: '模型消费', description: '查看每次模型使用产生的 Token 和美元消费' },
  guide: { title: 'skill技能', description: '下载安装包，复制话术，在 Codex 中开始' },
  skills: { title: 'skill技能', description: '浏览精选 Skill，找到适合你的工作能力' },
  install: { title: '安装与修复', description: '安装 Codex，处理打不开或找不到图标的问题' },
  support: { title: '帮助与反馈', description: '不知道哪里出了问题时，从这里开始' },
  settings: { title: '设置', description: '只保留普通用户会用到的选项' },
};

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
  shell: ShellApi;
  children: ReactNode;
  workspaceRef: RefObject<HTMLElement | null>;
  onToggleTheme(): void;
  sessionProblem: SessionProblem;
  onRetryCapabilities(): void;
  onRetryStoredSignIn(): void;
  updateChecking: boolean;
  onCheckUpdate(force: boolean): void;
  network: RequestSnapshot;
  networkRefreshing: boolean;
  onRefreshNetwork(): void;
  toast: string;
  toastLeaving: boolean;
  adminNotice: boolean;
  onCloseAdminNotice(): void;
  overlays: ReactNode;
}

function Notice({ tone, icon: Icon, title, text, action }: { tone: string; icon: LucideIcon; title?: string; text: string; action?: ReactNode }) {
  return (
    <div className={`demo-notice demo-tone-${tone}`} role="status">
      <Icon size={18} aria-hidden className="demo-notice-icon" />
      <div className="demo-notice-body">
        {title ? <strong>{title}</strong> : null}
        <span>{text}</span>
      </div>
      {action}
    </div>
  );
}

export function Frame(props: FrameProps) {
  const { shell } = props;
  const marked = shell.view === 'login' || shell.view === 'account' ? 'home' : shell.view;
  const record = shell.updateRecord;
  const notice = networkNotice(props.network);
  const text = VIEW_TEXT[shell.view];
  const signedIn = shell.session !== null;
  const badge = shell.connected
    ? { tone: 'success', label: 'Pellory已连接' }
    : signedIn
      ? { tone: 'info', label: 'Pellory已登录' }
      : { tone: 'neutral', label: '等待登录' };

  return (
    <div className={`demo-app demo-theme-${shell.theme}`}>
      <a className="demo-skip-link" href="#demo-main">
        跳到主要内容
      </a>
      <aside className="demo-sidebar">
        <div className="demo-brand">
          <img src="./codex-logo.svg" alt="" width={32} height={32} />
          <div>
            <div className="demo-brand-name">Pellory 助手</div>
            <div className="demo-brand-line">安装、启动、使用</div>
          </div>
        </div>
        <nav aria-label="主导航" className="demo-nav">
          {NAV.map((group) => (
            <div key={group.group} className="demo-nav-group">
              <div className="demo-nav-group-title">{group.group}</div>
              {group.items.map(({ id, label, icon: Icon }) => {
                const dot = id === 'settings' && record && UPDATE_DOT_STATES.includes(record.state);
                return (
                  <button
                    key={id}
                    type="button"
                    className={`demo-nav-item${marked === id ? ' demo-nav-item-active' : ''}`}
                    aria-current={marked === id ? 'page' : undefined}
                    aria-label={dot ? '设置，有可用更新' : undefined}
                    onClick={() => shell.onNavigate(id)}
                  >
                    <Icon size={16} aria-hidden />
                    <span>{label}</span>
                    {dot ? <span className="demo-nav-dot" aria-hidden /> : null}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="demo-help-box">
          <strong>遇到问题不用猜</strong>
          <span>打开“帮助与反馈”，助手会告诉你下一步。</span>
        </div>
      </aside>
      <section className={`demo-workspace${shell.view === 'guide' ? ' demo-workspace-guide' : ''}`} ref={props.workspaceRef}>
        <header className="demo-topbar">
          <div className="demo-topbar-text">
            <h1>{text.title}</h1>
            <p>{text.description}</p>
          </div>
          <div className="demo-topbar-actions">
            <span className={`demo-badge demo-tone-${badge.tone}`}>{badge.label}</span>
            {signedIn ? (
              <button type="button" className="demo-account-chip" onClick={() => shell.onNavigate('account')}>
                <UserRound size={16} aria-hidden />
                <span className="demo-account-chip-name">{displayName(shell.account, shell.accountStatus)}</span>
                <span className="demo-account-chip-balance">模型额度 {balanceText(shell.account, shell.accountStatus)}</span>
              </button>
            ) : null}
            <button type="button" className="demo-icon-button" aria-label="切换主题" title="切换主题" onClick={props.onToggleTheme}>
              {shell.theme === 'light' ? <Moon size={16} aria-hidden /> : <Sun size={16} aria-hidden />}
            </button>
            <button type="button" className="demo-icon-button" aria-label="帮助与反馈" title="帮助与反馈" onClick={() => shell.onNavigate('support')}>
              <CircleHelp size={16} aria-hidden />
            </button>
          </div>
        </header>
        <main id="demo-main" className="demo-main" tabIndex={-1}>
          {shell.capability === 'error' ? (
            <Notice
              tone="warning"
              icon={TriangleAlert}
              text="本机信息暂时无法读取。"
              action={
                <button type="button" className="demo-button" onClick={props.onRetryCapabilities}>
                  重新读取
                </button>
              }
            />
          ) : null}
          {record?.state === 'check_failed' ? (
            <Notice
              tone="warning"
              icon={TriangleAlert}
              text="暂时无法确认新版本，请检查网络后重试。"
              action={
                <button type="button" className="demo-button" disabled={props.updateChecking} onClick={() => props.onCheckUpdate(true)}>
                  {props.updateChecking ? '正在重试…' : '重新检查更新'}
                </button>
              }
            />
          ) : null}
          {record?.state === 'failed' ? (
            <Notice
              tone="danger"
              icon={TriangleAlert}
              text={record.releaseNotes[0] ?? '更新未完成，请重新检查更新。'}
              action={
                <button type="button" className="demo-button" onClick={() => props.onCheckUpdate(false)}>
                  重新检查更新
                </button>
              }
            />
          ) : null}
          {props.sessionProblem === 'load' ? (
            <Notice
              tone="warning"
              icon={TriangleAlert}
              text="本机登录信息暂时无法读取，请重试；持续失败时请联系支持。"
              action={
                <button type="button" className="demo-button" onClick={props.onRetryStoredSignIn}>
                  重新读取
                </button>
              }
            />
          ) : null}
          {props.sessionProblem === 'clear' ? (
            <Notice
              tone="danger"
              icon={TriangleAlert}
              text="退出尚未完成，请重试清理本机连接。"
              action={
                <button type="button" className="demo-button" disabled={shell.signingOut} onClick={() => void shell.signOut()}>
                  {shell.signingOut ? '正在退出…' : '重试退出'}
                </button>
              }
            />
          ) : null}
          {notice ? (
            <Notice
              tone="warning"
              icon={WifiOff}
              title={notice.title}
              text={notice.line}
              action={
                <button type="button" className="demo-button" disabled={props.networkRefreshing} onClick={props.onRefreshNetwork}>
                  <RefreshCw size={14} aria-hidden className={props.networkRefreshing ? 'demo-spin' : undefined} />
                  {props.networkRefreshing ? '正在刷新' : '刷新网络'}
                </button>
              }
            />
          ) : null}
          {props.children}
        </main>
      </section>
      {props.adminNotice ? <AdminNotice onClose={props.onCloseAdminNotice} /> : null}
      {props.overlays}
      <div className="demo-toast-region" role="status" aria-live="polite">
        {props.toast ? <div className={`demo-toast${props.toastLeaving ? ' demo-toast-leaving' : ''}`}>{props.toast}</div> : null}
      </div>
    </div>
  );
}

function AdminNotice({ onClose }: { onClose(): void }) {
  return (
    <div className="demo-backdrop">
      <div className="demo-dialog" role="dialog" aria-modal="true" aria-labelledby="demo-admin-title">
        <button type="button" className="demo-dialog-close" aria-label="关闭权限提示" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
        <div className="demo-eyebrow">启动提示</div>
        <h2 id="demo-admin-title">当前助手不是管理员权限</h2>
        <p>
          Codex 仍可尝试启动，但中文界面补丁和受保护安装目录的写入可能失败。需要完整启用这些功能时，请关闭助手后右键选择“以管理员身份运行”。
        </p>
        <div className="demo-dialog-actions">
          <button type="button" className="demo-button demo-button-primary" onClick={onClose}>
            知道了
          </button>
        </div>
      </div>
    </div>
  );
}
