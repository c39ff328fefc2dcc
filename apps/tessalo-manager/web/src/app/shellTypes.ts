import type { AssistantApiClient } from '../lib/apiClient';
import type { AssistantUpdateRecord, DesktopCommandClient, DiagnosticsUpload } from '../lib/desktopClient';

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

/**
 * The shell's operations. Built once per mount (useShellApi): every member keeps its identity for the
 * page's life and runs the latest render's implementation. A view names the members it uses with
 * `Pick<ShellApi, ...>`; the state it shows comes as its own props.
 */
export interface ShellApi {
  /** The cloud service's client. */
  api: AssistantApiClient;
  /** The backend's command client; null in the browser preview. */
  desktopClient: DesktopCommandClient | null;
  onNavigate(view: ViewId): void;
  onNotify(text: string): void;
  refreshLocalSnapshot(showToast?: boolean, force?: boolean): Promise<void>;
  ensurePelloryConnection(): Promise<boolean>;
  checkForUpdate(automatic?: boolean, force?: boolean): Promise<AssistantUpdateRecord | null>;
  /** Starts the held update record's update (nothing without its ticket). */
  startUpdate(): Promise<void>;
  setTheme(theme: Theme): void;
  /** Proves the sign-in is still valid (re-reads the account through the signed-in gate). */
  onPrepareAccess(): Promise<void>;
  onLaunch(): Promise<void>;
  onChoose(): Promise<void>;
  onRepair(): Promise<void>;
  onSend(): Promise<DiagnosticsUpload>;
  onContactSupport(): void;
  onCloseContact(): void;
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
  onToggleTheme(): void;
  onRetryCapabilities(): void;
  onRetryStoredSignIn(): void;
  onRefreshNetwork(): Promise<void>;
  onCloseAdminNotice(): void;
}
