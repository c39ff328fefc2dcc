// Stand-ins of the manager's command bridge for the console outside the manager's window.
//   createRecordedBridge(): answers the commands the console calls with recorded answers and keeps
//     a log of every call, so tests can count them (one provision, one launch, ...).
//   createInvokeBridge(): the real backend through `tessalo-invoke --serve`; commands the backend
//     does not have yet ("Command <name> not found") fall through to the recorded stand-in.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const PRACTICE_LIST = join(dirname(fileURLToPath(import.meta.url)), '../../libs/tessalo/core/practice_installers/data/practice_projects.json');

/** The practice catalogue as the manager answers it: the embedded list with every prompt emptied. */
export function practiceCatalog() {
  const list = JSON.parse(readFileSync(PRACTICE_LIST, 'utf8'));
  return { projects: list.projects.map((p) => ({ ...p, prompt: '' })), bundle: { ...list.bundle, prompt: '' } };
}

function practicePrompt(installerId) {
  const list = JSON.parse(readFileSync(PRACTICE_LIST, 'utf8'));
  const entry = installerId === 'all-projects' ? list.bundle : list.projects.find((p) => p.path === `downloads/${installerId}.md`);
  if (!entry) throw new BridgeRejection('安装包不存在，请重新选择项目。');
  return entry.prompt;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A failed bridge call: the text the console receives as the rejection. */
export class BridgeRejection extends Error {}

export function createRecordedBridge(options = {}) {
  const calls = [];
  const listeners = new Set();
  const state = {
    platform: 'macos',
    codexInstalled: true,
    codexVersion: '26.1203.1',
    connected: false,
    session: null,
    launchDelayMs: 400,
    provisionDelayMs: 150,
    latestLaunch: 'succeeded',
    failProvisions: 0,
    logLines: null,
    // The self-update record the update commands answer; tests change it and emit progress events.
    update: { status: 'ok', message: '当前已是最新版本', state: 'idle', currentVersion: '0.1.42', targetVersion: '', releaseNotes: [] },
    // Practice packages: the catalogue answered, a delay, and the save dialog's outcome.
    practiceCatalog: null,
    practiceDelayMs: 0,
    saveStatus: 'saved',
    ...options,
  };
  const emit = (event, payload) => listeners.forEach((l) => l(event, payload));
  const json = (value) => JSON.stringify(value);

  function logText() {
    if (state.logLines) return state.logLines.join('\n');
    const now = Date.now();
    return [
      json({ timestamp_ms: now - 3_600_000, event: 'launch_macos_codex.failed', detail: { error: 'Codex 进程退出，退出码 1' } }),
      json({ timestamp_ms: now - 7_200_000, event: 'manager.start', detail: {} }),
      json({ timestamp_ms: now - 600_000, event: 'shortcut.repair', detail: { stage: 'failed_entrypoints', message: '入口文件无法写入' } }),
    ].join('\n');
  }

  const handlers = {
    desktop_capabilities: () => ({ platform: state.platform, automaticUpdates: false, managedInstall: false }),
    backend_version: () => ({ version: '0.1.0-standin' }),
    load_assistant_session: () => (state.session ? { status: 'ok', message: '', ...state.session } : { status: 'ok', message: '' }),
    save_assistant_session: (args) => {
      state.session = args?.session ?? null;
      return { status: 'ok', message: '登录状态已保存' };
    },
    clear_assistant_session: () => {
      state.session = null;
      state.connected = false;
      return { status: 'ok', message: '登录记录已清除' };
    },
    load_overview: () => ({
      status: 'ok',
      message: state.codexInstalled ? 'Codex 已就绪' : '未检测到 Codex',
      codex_app: state.codexInstalled ? { path: '/Applications/Codex.app', version: state.codexVersion } : null,
      codex_version: state.codexInstalled ? state.codexVersion : '',
      latest_launch: { status: state.latestLaunch },
    }),
    read_latest_logs: () => ({ status: 'ok', message: '', text: logText() }),
    check_pellory_connection: () => ({ status: 'ok', message: '', connected: state.connected, baseUrl: 'https://api.pellory.com/api/v1', defaultModel: 'gpt-5.2-codex', models: ['gpt-5.2-codex'], channel: 'plus', installationId: 'assistant-standin-device-0001' }),
    provision_pellory_connection: async (args) => {
      await sleep(state.provisionDelayMs);
      if (state.failProvisions > 0) {
        state.failProvisions -= 1;
        return { status: 'failed', message: 'Pellory连接暂时无法配置', connected: false };
      }
      if (!args?.request?.accessToken) return { status: 'failed', message: '缺少登录凭据', connected: false };
      state.connected = true;
      return { status: 'ok', message: 'Pellory连接已配置', connected: true, baseUrl: 'https://api.pellory.com/api/v1', defaultModel: 'gpt-5.2-codex', models: ['gpt-5.2-codex'], channel: 'plus', installationId: 'assistant-standin-device-0001', backupPath: null };
    },
    launch_macos_codex: async () => {
      await sleep(state.launchDelayMs);
      return { status: 'ok', message: 'Codex 已启动', stage: null };
    },
    select_macos_codex: (args) => ({ status: String(args?.path ?? '').endsWith('.app') ? 'ok' : 'failed', message: String(args?.path ?? '').endsWith('.app') ? '已选择 Codex 应用' : '所选路径不是有效的 Codex 应用' }),
    open_external_url: () => ({ status: 'ok', message: '' }),
    check_assistant_update: () => ({ ...state.update }),
    start_assistant_update: async (args) => {
      if (!args?.request?.updateTicket) return { ...state.update, status: 'failed', message: '更新凭据无效，请重新检查更新' };
      // The real run answers only when it has ended; the progress events come meanwhile.
      await sleep(state.updateRunMs ?? 50);
      return { ...state.update };
    },
    cancel_assistant_update: () => ({ ...state.update, status: 'ok', message: '已取消更新', state: 'cancelling' }),
    snooze_assistant_update: (args) => ({ ...state.update, status: 'ok', message: `已暂缓 ${args?.request?.version ?? ''} 的提醒` }),
    assistant_update_status: () => ({ ...state.update }),
    practice_installer_catalog: async () => {
      await sleep(state.practiceDelayMs);
      return state.practiceCatalog ?? practiceCatalog();
    },
    practice_installer_prompt: async (args) => {
      await sleep(state.practiceDelayMs);
      return practicePrompt(String(args?.installerId ?? ''));
    },
    save_practice_installer: async (args) => {
      await sleep(state.practiceDelayMs);
      const id = String(args?.installerId ?? '');
      practicePrompt(id);
      return { status: state.saveStatus, imageSkillReady: state.saveStatus === 'saved' && (id === 'project-02' || id === 'all-projects') };
    },
    write_diagnostic_event: () => ({ status: 'ok', message: '' }),
    upload_recent_error_logs: () => ({ status: 'ok', message: '错误日志已上传', selectedEvents: 2, uploadedEvents: 2, pendingEvents: 0 }),
    repair_shortcuts: () => ({ status: 'ok', message: '入口已修复' }),
  };

  return {
    kind: 'recorded',
    calls,
    state,
    handlers,
    emit,
    has: (name) => name in handlers,
    onEvent(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Gives the answer as JSON text, or throws BridgeRejection with the bridge's text. */
    async invoke(name, args) {
      calls.push({ name, args, at: Date.now() });
      const handler = handlers[name];
      if (!handler) throw new BridgeRejection(`Command ${name} not found`);
      return json(await handler(args ?? {}));
    },
    async openDialog(options) {
      calls.push({ name: '<openDialog>', args: options, at: Date.now() });
      return json(state.dialogAnswer ?? null);
    },
    close() {},
  };
}

/** The real backend through `tessalo-invoke --serve`, when the binary exists and answers. */
export async function createInvokeBridge({ binary, env, fallback = createRecordedBridge(), forceRecorded = [] }) {
  if (!binary || !existsSync(binary)) return null;
  const child = spawn(binary, ['--serve'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const pending = new Map();
  const listeners = new Set();
  const calls = [];
  let nextId = 1;
  let buffer = '';
  let stderr = '';
  let dead = false;
  child.stderr.on('data', (d) => (stderr += d));
  // A backend that exits early (an old build without --serve) must not take the server down.
  child.stdin.on('error', () => undefined);
  child.on('error', () => undefined);
  child.on('exit', () => {
    dead = true;
    for (const { reject } of pending.values()) reject(new BridgeRejection('tessalo-invoke exited'));
    pending.clear();
  });
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, newline);
      buffer = buffer.slice(newline + 1);
      if (!line.trim()) continue;
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        continue;
      }
      if (message.event !== undefined) {
        listeners.forEach((l) => l(message.event, message.payload));
        continue;
      }
      const waiter = pending.get(message.id);
      if (!waiter) continue;
      pending.delete(message.id);
      if ('ok' in message) waiter.resolve(typeof message.ok === 'string' ? message.ok : JSON.stringify(message.ok));
      else waiter.reject(new BridgeRejection(typeof message.err === 'string' ? message.err : JSON.stringify(message.err)));
    }
  });
  const raw = (cmd, args) =>
    new Promise((resolve, reject) => {
      if (dead) return reject(new BridgeRejection('tessalo-invoke exited'));
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
    });
  // Probe: a backend that cannot answer its own capabilities is not usable.
  try {
    const probe = await Promise.race([raw('desktop_capabilities', {}), sleep(5000).then(() => Promise.reject(new Error('timeout')))]);
    JSON.parse(probe);
  } catch {
    child.kill('SIGKILL');
    return null;
  }
  fallback.onEvent((event, payload) => listeners.forEach((l) => l(event, payload)));
  return {
    kind: 'invoke',
    calls,
    fallback,
    stderr: () => stderr,
    onEvent(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async invoke(name, args) {
      calls.push({ name, args, at: Date.now() });
      if (forceRecorded.includes(name)) return fallback.invoke(name, args);
      try {
        return await raw(name, args);
      } catch (error) {
        if (error instanceof BridgeRejection && /^Command .+ not found$/.test(error.message) && fallback.has(name)) {
          return fallback.invoke(name, args);
        }
        throw error;
      }
    },
    openDialog: (options) => fallback.openDialog(options),
    /** Runs one command against the real backend only (for checks from the test). */
    direct: raw,
    /** Has the backend send an event through its own event sink. */
    emit(event, payload) {
      if (!dead) child.stdin.write(`${JSON.stringify({ emit: event, payload })}\n`);
    },
    close() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}
