// The page registry: every view id with its top-bar text and the view that draws it, given only its
// slice of the console's state and the shell operations it uses. The first view (home) is bundled with
// the shell; every other view is its own chunk, loaded when first shown.
//
// To add a page: write views/XView.tsx (default export, props = its slice plus
// `shell: Pick<ShellApi, ...>`), add its id to ViewId, and replace its entry here with
// page(title, description, lazy(() => import('../views/XView')), (c) => ({ ... })).
// State that no hook holds yet gets a hook of its own in app/hooks/.
import { type ComponentType, type ReactNode, lazy } from 'react';
import type { RecentError } from '../lib/desktopClient';
import { HomeView } from '../views/HomeView';
import type { useAccountData } from './hooks/useAccountData';
import type { useChannelPolicy } from './hooks/useChannelPolicy';
import type { useChat } from './hooks/useChat';
import type { useUpdate } from './hooks/useUpdate';
import type { useCloudConnection } from './hooks/useCloudConnection';
import type { useLocalSnapshot } from './hooks/useLocalSnapshot';
import type { useSession } from './hooks/useSession';
import type { useSupportCard } from './hooks/useSupportCard';
import type { CapabilityStatus, ShellApi, Theme, ViewId } from './shellTypes';

const LoginView = lazy(() => import('../views/LoginView'));
const AccountView = lazy(() => import('../views/AccountView'));
const UsageView = lazy(() => import('../views/UsageView'));
const ModelsView = lazy(() => import('../views/ModelsView'));
const InstallView = lazy(() => import('../views/InstallView'));
const SupportView = lazy(() => import('../views/SupportView'));
const PendingView = lazy(() => import('../views/PendingView'));
const SettingsView = lazy(() => import('../views/SettingsView'));
const ChannelsView = lazy(() => import('../views/ChannelsView'));
const PlansView = lazy(() => import('../views/PlansView'));
const ChatView = lazy(() => import('../views/ChatView'));
const SkillGuideView = lazy(() => import('../views/SkillGuideView'));

/** What a page's slice is taken from: the shell's operations and each concern's state. */
export interface PageContext {
  shell: ShellApi;
  desktop: boolean;
  capability: CapabilityStatus;
  isMac: boolean;
  session: ReturnType<typeof useSession>;
  account: ReturnType<typeof useAccountData>;
  local: ReturnType<typeof useLocalSnapshot>;
  connection: ReturnType<typeof useCloudConnection>;
  launching: boolean;
  errors: RecentError[];
  support: ReturnType<typeof useSupportCard>;
  theme: Theme;
  update: ReturnType<typeof useUpdate>;
  policy: ReturnType<typeof useChannelPolicy>;
  chat: ReturnType<typeof useChat>;
  /** The device id the service knows this installation by ('' until known on the desktop). */
  deviceId: string;
}

export interface Page {
  /** The top bar's heading and line. */
  title: string;
  description: string;
  render(context: PageContext): ReactNode;
}

/** `identity`: a view drawn afresh (all its state dropped) whenever this value changes. */
function page<P extends object>(
  title: string,
  description: string,
  View: ComponentType<P>,
  slice: (c: PageContext) => P,
  identity?: (c: PageContext) => string,
): Page {
  return { title, description, render: (c) => <View key={identity?.(c)} {...slice(c)} /> };
}

/** A page whose view ships separately: its frame with the "being prepared" line. */
function pending(title: string, description: string): Page {
  return page(title, description, PendingView, () => ({ title, description }));
}

export const PAGES: Record<ViewId, Page> = {
  home: page('首页', '查看现在能不能用，并完成唯一需要处理的下一步', HomeView, (c) => ({
    signedIn: c.session.session !== null,
    isMac: c.isMac,
    installStage: c.local.installStage,
    launching: c.launching,
    account: c.account.account,
    accountStatus: c.account.accountStatus,
    usageTotal: c.account.usage.total,
    shell: c.shell,
  })),
  login: page('登录Pellory', '登录后自动读取模型额度、支持模型和消费记录', LoginView, (c) => ({
    busy: c.session.formBusy,
    shellError: c.session.loginShellError,
    shell: c.shell,
  })),
  account: page('账号中心', '管理当前账号和助手登录状态', AccountView, (c) => ({
    account: c.account.account,
    accountStatus: c.account.accountStatus,
    email: c.session.session?.account.email ?? '',
    usageTotal: c.account.usage.total,
    signingOut: c.session.signingOut,
    shell: c.shell,
  })),
  channels: page('价格与通道', '看懂模型价格，选择适合你的使用方式', ChannelsView, (c) => ({
    token: c.session.session?.accessToken ?? '',
    deviceId: c.deviceId,
    store: c.policy.store,
    policy: c.policy.state,
    priceCache: c.policy.priceCache,
    shell: c.shell,
  })),
  plans: page('额度充值', '选择人民币额度包，充值后长期有效', PlansView, (c) => ({
    accountId: c.session.session?.account.id ?? '',
    token: c.session.session?.accessToken ?? '',
    plans: c.account.plans,
    account: c.account.account,
    accountStatus: c.account.accountStatus,
    desktop: c.desktop,
    shell: c.shell,
  })),
  models: page('模型支持', '查看全部支持模型、适合任务和美元参考价', ModelsView, () => ({})),
  request: page('模型对话', '选择模型和通道后开始使用', ChatView, (c) => ({
    chat: c.chat,
    policy: c.policy.state,
    onRefreshPolicy: () => void c.policy.store?.refresh(),
    channels: c.account.channels,
    account: c.account.account,
    accountStatus: c.account.accountStatus,
    shell: c.shell,
  })),
  usage: page('模型消费', '查看每次模型使用产生的 Token 和美元消费', UsageView, (c) => ({
    account: c.account.account,
    accountStatus: c.account.accountStatus,
    usage: c.account.usage,
    summary: c.account.usageSummary,
    error: c.account.usageError,
    loading: c.account.usageLoading,
    shell: c.shell,
  })),
  guide: page('skill技能', '下载安装包，复制话术，在 Codex 中开始', SkillGuideView, (c) => ({
    accountID: c.session.session?.account.id ?? '',
    desktop: c.desktop,
    shell: c.shell,
  }), (c) => c.session.session?.account.id || 'signed-out'),
  skills: pending('skill技能', '浏览精选 Skill，找到适合你的工作能力'),
  install: page('安装与修复', '安装 Codex，处理打不开或找不到图标的问题', InstallView, (c) => ({
    desktop: c.desktop,
    capability: c.capability,
    isMac: c.isMac,
    signedIn: c.session.session !== null,
    overview: c.local.overview,
    installStage: c.local.installStage,
    installPercent: c.local.installPercent,
    downloadedBytes: c.local.downloadedBytes,
    totalBytes: c.local.totalBytes,
    connected: c.connection.connected,
    launching: c.launching,
    shell: c.shell,
  })),
  support: page('帮助与反馈', '不知道哪里出了问题时，从这里开始', SupportView, (c) => ({
    desktop: c.desktop,
    overview: c.local.overview,
    errors: c.errors,
    shell: c.shell,
  })),
  settings: page('设置', '只保留普通用户会用到的选项', SettingsView, (c) => ({
    isMac: c.isMac,
    theme: c.theme,
    update: c.update.updateRecord,
    checking: c.update.updateChecking,
    shell: c.shell,
  })),
};
