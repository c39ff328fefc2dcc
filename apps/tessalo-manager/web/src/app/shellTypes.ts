import type { AssistantApiClient } from '../lib/apiClient';
import type {
  AssistantUpdateRecord,
  DesktopCommandClient,
  DiagnosticsUpload,
  OverviewSummary,
  RecentError,
} from '../lib/desktopClient';
import type { SupportCard } from '../lib/supportCard';
import type { AssistantAccount, AssistantSession, CreditPlan, ServiceChannel, UsagePage, UsageSummary } from '../lib/types';

export type ViewId =
  | 'home'
  | 'login'
  | 'account'
  | 'channels'
  | 'plans'
  | 'models'
  | 'request'
  | 'usage'
  | 'guide'
  | 'skills'
  | 'install'
  | 'support'
  | 'settings';

export type AccountStatus = 'loading' | 'ready' | 'unavailable';
export type CapabilityStatus = 'loading' | 'browser' | 'error' | (string & {});
export type SessionProblem = null | 'load' | 'clear';
export type Theme = 'light' | 'dark';

export const PREPARING_STAGES = ['fetching_manifest', 'downloading', 'verifying', 'installing', 'rechecking', 'repairing_entrypoints'];

export function isPreparingStage(stage: string): boolean {
  return PREPARING_STAGES.includes(stage);
}

export function isProblemStage(stage: string): boolean {
  return stage.startsWith('failed') || stage.startsWith('blocked');
}

/** What the shell hands to every view. */
export interface ShellApi {
  view: ViewId;
  desktop: boolean;
  capability: CapabilityStatus;
  isMac: boolean;
  theme: Theme;
  session: AssistantSession | null;
  signInReady: boolean;
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  plans: CreditPlan[];
  channels: ServiceChannel[];
  usage: UsagePage;
  usageSummary: UsageSummary | null;
  usageError: string;
  usageLoading: boolean;
  overview: OverviewSummary | null;
  errors: RecentError[];
  installStage: string;
  installPercent: number;
  downloadedBytes: number;
  totalBytes: number;
  connected: boolean;
  deviceId: string;
  launching: boolean;
  updateRecord: AssistantUpdateRecord | null;
  supportCard: SupportCard;
  supportCardLoading: boolean;
  loginBusy: boolean;
  loginShellError: string;
  signingOut: boolean;
  api: AssistantApiClient;
  desktopClient: DesktopCommandClient | null;
  onNavigate(view: ViewId): void;
  onNotify(text: string): void;
  refreshLocalSnapshot(showToast?: boolean, force?: boolean): Promise<void>;
  ensurePelloryConnection(): Promise<boolean>;
  onLaunch(): Promise<void>;
  onChoose(): Promise<void>;
  onRepair(): Promise<void>;
  onSend(): Promise<DiagnosticsUpload>;
  onContactSupport(): void;
  onUsageOpen(): void;
  loadUsagePage(page?: number, strict?: boolean): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  register(email: string, password: string, code: string): Promise<void>;
  sendVerifyCode(email: string): Promise<number>;
  signOut(): Promise<void>;
  clearLoginError(): void;
  /** The install flow's own stage changes (platforms other than macOS). */
  setInstallProgress(stage: string, reset?: boolean): void;
  rereadRecentErrors(): void;
  /** Proves the sign-in is still valid (re-reads the account through the signed-in gate). */
  onPrepareAccess(): Promise<void>;
}
