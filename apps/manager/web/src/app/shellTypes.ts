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
 * The shell's operations, grouped by concern. Built once per mount (useShellApi): every member keeps
 * its identity for the page's life and runs the latest render's implementation. A view names the
 * groups it uses with `Pick<ShellApi, ...>`; the state it shows comes as its own props.
 */
export interface ShellApi {
  /** The cloud service's client. */
  api: AssistantApiClient;
  /** The backend's command client; null in the browser preview. */
  desktopClient: DesktopCommandClient | null;
  /** The frame around the pages: where the user is, what they are told, how it looks. */
  frame: {
    navigate(view: ViewId): void;
    notify(text: string): void;
    setTheme(theme: Theme): void;
    toggleTheme(): void;
    closeAdminNotice(): void;
    refreshNetwork(): Promise<void>;
    retryCapabilities(): void;
  };
  session: {
    signIn(email: string, password: string): Promise<void>;
    register(email: string, password: string, code: string): Promise<void>;
    sendVerifyCode(email: string): Promise<number>;
    signOut(): Promise<void>;
    clearLoginError(): void;
    /** Proves the sign-in is still valid (re-reads the account through the signed-in gate). */
    prepareAccess(): Promise<void>;
    retryStoredSignIn(): void;
  };
  account: {
    loadUsagePage(page?: number, strict?: boolean): Promise<void>;
    openUsage(): void;
  };
  /** Codex on this machine: its snapshot, install, connection and launch. */
  codex: {
    refreshSnapshot(showToast?: boolean, force?: boolean): Promise<void>;
    ensureConnection(): Promise<boolean>;
    launch(): Promise<void>;
    choose(): Promise<void>;
    repair(): Promise<void>;
    /** The install flow's own stage changes (platforms other than macOS). */
    setInstallProgress(stage: string, reset?: boolean): void;
  };
  update: {
    check(automatic?: boolean, force?: boolean): Promise<AssistantUpdateRecord | null>;
    /** Starts the held update record's update (nothing without its ticket). */
    start(): Promise<void>;
  };
  support: {
    sendDiagnostics(): Promise<DiagnosticsUpload>;
    openContact(): void;
    closeContact(): void;
    rereadRecentErrors(): void;
  };
}
