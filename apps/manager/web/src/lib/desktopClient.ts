// The console's one way to the manager's backend commands: window.__TESSALO__.
import { firstViewDrawn } from './firstView';
import { errorText } from './errors';
import { asObject, num, text } from './types';

export interface TessaloBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  openDialog(options: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __TESSALO__?: TessaloBridge;
  }
}

export function desktopBridge(): TessaloBridge | null {
  const bridge = typeof window === 'undefined' ? undefined : window.__TESSALO__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

/** Answers arrive as JSON text; a value that is already parsed is taken as it is. */
export function parseAnswer(answer: unknown): unknown {
  if (typeof answer !== 'string') return answer;
  try {
    return JSON.parse(answer) as unknown;
  } catch {
    return answer;
  }
}

export interface DesktopCapabilities {
  platform: string;
  automaticUpdates: boolean;
  managedInstall: boolean;
}

export interface CommandOutcome {
  status: string;
  message: string;
  stage?: string;
}

export interface OverviewSummary {
  platform: string;
  status: string;
  message: string;
  codexInstalled: boolean;
  codexVersion: string | null;
  launchEntrypointReady: boolean;
  managementEntrypointReady: boolean;
  latestLaunchStatus: string | null;
  isElevated: boolean | null;
}

export interface RecentError {
  timestampMs: number;
  time: string;
  summary: string;
  detail?: string;
}

export interface PelloryConnectionRecord extends CommandOutcome {
  connected: boolean;
  baseUrl: string;
  defaultModel: string;
  models: string[] | null;
  channel: string;
  installationId: string;
  backupPath?: string;
}

export interface AssistantUpdateRecord extends CommandOutcome {
  updateTicket: string;
  operationId: string;
  state: string;
  currentVersion: string;
  targetVersion: string;
  releaseNotes: string[];
  fileSize: number;
  downloadedBytes: number;
  totalBytes: number;
  percent: number;
  nextAutoCheckAt?: number;
}

export interface DiagnosticsUpload extends CommandOutcome {
  selectedEvents: number;
  uploadedEvents: number;
  pendingEvents: number;
}

export function commandOutcome(answer: unknown): CommandOutcome {
  const a = asObject(answer);
  const outcome: CommandOutcome = {
    status: typeof a.status === 'string' ? a.status : 'failed',
    message: typeof a.message === 'string' ? a.message : '操作没有完成',
  };
  if (typeof a.stage === 'string' && a.stage !== '') outcome.stage = a.stage;
  return outcome;
}

export function overviewSummary(answer: unknown, platform: string): OverviewSummary {
  const a = asObject(answer);
  const app = asObject(a.codex_app);
  const version = text(a.codex_version);
  const mac = platform === 'macos';
  return {
    platform,
    status: typeof a.status === 'string' ? a.status : 'failed',
    message: typeof a.message === 'string' ? a.message : '无法检查 Codex',
    codexInstalled: text(app.path) !== '' || version !== '',
    codexVersion: version || null,
    launchEntrypointReady: mac ? text(app.path) !== '' : text(asObject(a.silent_shortcut).status) === 'installed',
    managementEntrypointReady: mac ? true : text(asObject(a.management_shortcut).status) === 'installed',
    latestLaunchStatus: text(asObject(a.latest_launch).status) || null,
    isElevated: mac ? null : typeof a.is_elevated === 'boolean' ? a.is_elevated : null,
  };
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** The recent-error rows of the diagnostic log text: failures of the last 24 hours, newest first. */
export function recentErrors(logText: string, now = Date.now()): RecentError[] {
  const rows: RecentError[] = [];
  for (const line of logText.split('\n')) {
    let entry: Record<string, unknown>;
    try {
      entry = asObject(JSON.parse(line));
    } catch {
      continue;
    }
    const ts = entry.timestamp_ms;
    if (typeof ts !== 'number' || !Number.isFinite(ts) || ts > now || now - ts > DAY_MS) continue;
    const event = text(entry.event);
    const detail = asObject(entry.detail);
    const stage = text(detail.stage);
    if (!event.includes('failed') && !stage.startsWith('failed') && !stage.startsWith('blocked')) continue;
    let summary = 'Pellory 助手操作失败';
    if (event.includes('codex_install')) summary = 'Codex 安装失败';
    else if (event.includes('launch')) summary = 'Codex 启动失败';
    else if (event.includes('shortcut') || event.includes('entrypoint')) summary = 'Codex 启动入口修复失败';
    else if (event.includes('diagnostic_upload')) summary = '错误信息发送失败';
    const date = new Date(ts);
    const row: RecentError = {
      timestampMs: ts,
      time: `${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`,
      summary,
    };
    const d = typeof detail.error === 'string' ? detail.error : typeof detail.message === 'string' ? detail.message : undefined;
    if (d !== undefined) row.detail = d;
    rows.push(row);
  }
  rows.sort((a, b) => b.timestampMs - a.timestampMs);
  return rows.slice(0, 5);
}

export function connectionRecord(answer: unknown): PelloryConnectionRecord {
  const a = asObject(answer);
  const record: PelloryConnectionRecord = {
    ...commandOutcome(a),
    connected: !!a.connected,
    baseUrl: text(a.baseUrl),
    defaultModel: text(a.defaultModel),
    models: Array.isArray(a.models) ? a.models.filter((m): m is string => typeof m === 'string') : null,
    channel: a.channel === 'free' || a.channel === 'plus' || a.channel === 'pro' ? a.channel : '',
    installationId: text(a.installationId),
  };
  if (text(a.backupPath)) record.backupPath = text(a.backupPath);
  return record;
}

export function updateRecord(answer: unknown): AssistantUpdateRecord {
  const a = asObject(answer);
  const record: AssistantUpdateRecord = {
    ...commandOutcome(a),
    updateTicket: text(a.updateTicket),
    operationId: text(a.operationId),
    state: typeof a.state === 'string' ? a.state : 'idle',
    currentVersion: text(a.currentVersion),
    targetVersion: text(a.targetVersion),
    releaseNotes: Array.isArray(a.releaseNotes) ? a.releaseNotes.filter((n): n is string => typeof n === 'string') : [],
    fileSize: num(a.fileSize),
    downloadedBytes: num(a.downloadedBytes),
    totalBytes: num(a.totalBytes),
    percent: num(a.percent),
  };
  if (typeof a.nextAutoCheckAt === 'number') record.nextAutoCheckAt = a.nextAutoCheckAt;
  return record;
}

const BUSY_UPDATE_STATES = ['downloading', 'cancelling', 'installing'];
const UPDATE_DIALOG_STATES = ['available', 'revoked', 'unsupported', 'downloading', 'cancelling', 'installing', 'installer_opened'];

/** The shell draws the update dialog over everything while the held record is in one of these states. */
export function showsUpdateDialog(record: AssistantUpdateRecord | null): boolean {
  return !!record && UPDATE_DIALOG_STATES.includes(record.state);
}

/** Merges an update answer or progress event into the held record, never reviving a failed one. */
export function mergeUpdateRecord(
  held: AssistantUpdateRecord | null,
  incoming: Partial<AssistantUpdateRecord> & Record<string, unknown>,
): AssistantUpdateRecord {
  if (!held) return incoming as AssistantUpdateRecord;
  if (held.operationId) {
    const incomingOp = typeof incoming.operationId === 'string' ? incoming.operationId : '';
    const incomingState = typeof incoming.state === 'string' ? incoming.state : '';
    if (incomingOp === held.operationId && held.state === 'failed' && BUSY_UPDATE_STATES.includes(incomingState)) return held;
    if (!incomingOp && BUSY_UPDATE_STATES.includes(held.state)) return held;
  }
  return { ...held, ...incoming } as AssistantUpdateRecord;
}

export class DesktopCommandClient {
  private capabilities: DesktopCapabilities | null = null;
  private updateCheck: Promise<AssistantUpdateRecord> | null = null;

  constructor(private readonly bridge: TessaloBridge) {}

  async call(name: string, args?: Record<string, unknown>): Promise<unknown> {
    // Commands asked for during the first render go out once its frame is drawn, in call order.
    await firstViewDrawn();
    const answer = args === undefined ? await this.bridge.invoke(name, {}) : await this.bridge.invoke(name, args);
    return parseAnswer(answer);
  }

  get platform(): string {
    return this.capabilities?.platform ?? '';
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return this.bridge.listen(event, (payload) => handler(parseAnswer(payload)));
  }

  openDialog(options: unknown): Promise<unknown> {
    return this.bridge.openDialog(options).then(parseAnswer);
  }

  async loadCapabilities(): Promise<DesktopCapabilities> {
    const a = asObject(await this.call('desktop_capabilities'));
    if (typeof a.platform !== 'string') throw new Error('无法读取桌面平台信息，请重试');
    this.capabilities = { platform: a.platform, automaticUpdates: a.automaticUpdates === true, managedInstall: a.managedInstall === true };
    return this.capabilities;
  }

  async loadOverview(): Promise<OverviewSummary> {
    return overviewSummary(await this.call('load_overview'), this.platform);
  }

  async readRecentErrors(): Promise<RecentError[]> {
    return recentErrors(text(asObject(await this.call('read_latest_logs', { request: { lines: 240 } })).text));
  }

  async writeDiagnosticEvent(event: string, detail: Record<string, unknown>): Promise<CommandOutcome> {
    return commandOutcome(await this.call('write_diagnostic_event', { event, detail }));
  }

  async loadSnapshot(): Promise<{ overview: OverviewSummary; errors: RecentError[] }> {
    const [overview, errors] = await Promise.all([this.loadOverview(), this.readRecentErrors()]);
    return { overview, errors };
  }

  async startInstall(confirm?: (manifest: Record<string, unknown>) => Promise<boolean>): Promise<CommandOutcome> {
    if (this.platform === 'macos') {
      return { status: 'manual', message: '请按官方指引安装 Codex，再重新检测。', stage: 'not_installed' };
    }
    const a = asObject(await this.call('prepare_codex_install'));
    const manifest = {
      ...commandOutcome(a),
      installTicket: text(a.installTicket),
      version: text(a.version),
      publisher: text(a.publisher),
      fileSize: num(a.fileSize),
      compatibilityStatus: text(a.compatibilityStatus),
    };
    if (manifest.status !== 'ok' || !manifest.installTicket) {
      const blocked = manifest.compatibilityStatus === 'blocked' || manifest.compatibilityStatus === 'check_failed';
      return { ...manifest, stage: blocked ? 'blocked_compatibility' : 'failed_manifest' };
    }
    if (confirm && !(await confirm(manifest))) {
      return { status: 'cancelled', message: '已取消安装', stage: 'not_installed' };
    }
    return commandOutcome(await this.call('install_codex_from_server', { installTicket: manifest.installTicket }));
  }

  /** Opens `url` in the default browser; a refusal carries the manager's text ('' when it gave none). */
  async openExternalUrl(url: string): Promise<CommandOutcome> {
    const a = asObject(await this.call('open_external_url', { url }));
    return { status: text(a.status), message: text(a.message) };
  }

  async selectMacosCodex(path: string): Promise<CommandOutcome> {
    return commandOutcome(await this.call('select_macos_codex', { path }));
  }

  async launchCodex(model = ''): Promise<CommandOutcome> {
    if (this.platform === 'macos') return commandOutcome(await this.call('launch_macos_codex', { model }));
    return commandOutcome(await this.call('launch_codex_native', { request: { appPath: '' } }));
  }

  async provisionPellory(accessToken: string): Promise<PelloryConnectionRecord> {
    return connectionRecord(await this.call('provision_pellory_connection', { request: { accessToken } }));
  }

  async switchPelloryChannel(accessToken: string, channel: string): Promise<PelloryConnectionRecord> {
    return connectionRecord(await this.call('switch_pellory_channel', { request: { accessToken, channel } }));
  }

  async checkPellory(): Promise<PelloryConnectionRecord> {
    return connectionRecord(await this.call('check_pellory_connection'));
  }

  async repairEntrypoints(): Promise<CommandOutcome> {
    if (this.platform === 'macos') return { status: 'ok', message: 'Mac 使用应用原生入口，请重新检测。' };
    return commandOutcome(await this.call('repair_shortcuts'));
  }

  async sendDiagnostics(): Promise<DiagnosticsUpload> {
    const a = asObject(await this.call('upload_recent_error_logs'));
    return { ...commandOutcome(a), selectedEvents: num(a.selectedEvents), uploadedEvents: num(a.uploadedEvents), pendingEvents: num(a.pendingEvents) };
  }

  checkAssistantUpdate(automatic = false, force = false): Promise<AssistantUpdateRecord> {
    if (this.updateCheck) return this.updateCheck;
    const pending = (async () => {
      try {
        const record = updateRecord(await this.call('check_assistant_update', { request: { automatic, force } }));
        if (record.status !== 'ok') record.state = 'check_failed';
        return record;
      } catch (error) {
        return updateRecord({ status: 'failed', state: 'check_failed', message: errorText(error, '检查更新没有完成') });
      }
    })();
    this.updateCheck = pending;
    void pending.finally(() => {
      if (this.updateCheck === pending) this.updateCheck = null;
    });
    return pending;
  }

  async startAssistantUpdate(updateTicket: string): Promise<AssistantUpdateRecord> {
    return updateRecord(await this.call('start_assistant_update', { request: { updateTicket } }));
  }

  async cancelAssistantUpdate(operationId: string): Promise<AssistantUpdateRecord> {
    return updateRecord(await this.call('cancel_assistant_update', { request: { operationId } }));
  }

  async snoozeAssistantUpdate(version: string): Promise<AssistantUpdateRecord> {
    return updateRecord(await this.call('snooze_assistant_update', { request: { version } }));
  }

  async assistantUpdateStatus(): Promise<AssistantUpdateRecord> {
    return updateRecord(await this.call('assistant_update_status'));
  }

  // Practice packages: bare answers; a failure rejects the call with its Chinese text.
  practiceCatalog(accountId: string): Promise<unknown> {
    return this.call('practice_installer_catalog', { accountId });
  }

  practicePrompt(installerId: string, accountId: string): Promise<unknown> {
    return this.call('practice_installer_prompt', { installerId, accountId });
  }

  savePracticeInstaller(installerId: string, accountId: string): Promise<unknown> {
    return this.call('save_practice_installer', { installerId, accountId });
  }
}
