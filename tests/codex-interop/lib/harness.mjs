// What every interop story uses: a private home (HOME and CODEX_HOME in a temporary folder),
// the manager driven through the dev build's tessalo-invoke, the real Codex CLI pointed at the
// loopback stand-ins, and Codex's app server spoken to over stdin/stdout.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startCloud, startRelay, startSink } from './standins.mjs';

export const suiteDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const sourceDir = path.resolve(suiteDir, '../..');
export const codexBin = path.join(suiteDir, 'node_modules/.bin/codex');
export const invokeBin = process.env.TESSALO_INVOKE || path.join(sourceDir, 'build/dev/bin/tessalo-invoke');
/** The compiled stand-in of the Codex app's executable (a small program that stays alive a while). */
export const fakeAppBin = process.env.TESSALO_FAKE_CODEX || path.join(sourceDir, 'build/dev/bin/tessalo_fake_codex');

/** The manager's state folder under a home (where settings.json lives). */
const STATE_FOLDER = '.davaz-irozuvo-rorave';

// What Codex lets us turn off, on every Codex command line: the update check at start and the
// usage reporting. The sink still catches whatever else it tries.
const CODEX_QUIET = ['-c', 'check_for_update_on_startup=false', '-c', 'analytics.enabled=false'];

/**
 * Runs `file args` to completion with no stdin; gives up after `timeoutMs`. The child leads a
 * process group of its own and the whole group is ended on time-out: `codex` is a node wrapper
 * around the native program, which would otherwise outlive it holding the output pipes open.
 */
export function run(file, args, { env, cwd, timeoutMs = 90_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { child.kill('SIGKILL'); }
    }, timeoutMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: signal ? `signal ${signal}` : code, out, err });
    });
  });
}

/** The account signed in to the cloud service and the connection the service hands it. */
export const CLOUD = {
  accessToken: 'access-token-interop-01', accountId: 'acct-interop-1', key: 'sk-pellory-interop-000001',
  // Slugs of the catalog the app fixture's command-line tool prints (tests/data/codex/models.json).
  models: ['gpt-5.1-codex', 'gpt-5.2-codex'],
};

/** The two relays, the cloud service and the sink, shared by every home of one story. */
export class World {
  static async start() {
    const world = new World();
    world.relayA = await startRelay('A');
    world.relayB = await startRelay('B');
    world.cloud = await startCloud(CLOUD);
    world.sink = await startSink();
    return world;
  }

  async close() {
    await Promise.all([this.relayA.close(), this.relayB.close(), this.cloud.close(), this.sink.close()]);
  }

  /**
   * A request that reached a relay or the cloud service but is not one Codex or the manager
   * makes to it is a sign that something went where it should not: every path must stay under
   * the relay's /v1 or the service's /api/v1.
   */
  strayRequests() {
    return [...this.relayA.requests, ...this.relayB.requests].filter((r) => !r.path.startsWith('/v1/'))
      .concat(this.cloud.requests.filter((r) => !r.path.startsWith('/api/v1/')));
  }
}

/** A relay profile in the shape the cc-switch import makes: provider, model and its table. */
export function relayProfile(id, relay, { model, key, name }) {
  const provider = id.replace(/[^a-z0-9]/g, '');
  return {
    id, name, relayMode: 'mixedApi', protocol: 'responses', useCommonConfig: true,
    upstreamBaseUrl: relay.baseUrl,
    configContents:
      `model_provider = "${provider}"\nmodel = "${model}"\n\n[model_providers.${provider}]\nname = "${name}"\n` +
      `base_url = "${relay.baseUrl}"\nexperimental_bearer_token = "${key}"\nwire_api = "responses"\n` +
      'requires_openai_auth = true\n',
    authContents: JSON.stringify({ OPENAI_API_KEY: key }),
  };
}

export const RELAY_A = { model: 'model-a', key: 'sk-relay-a', name: 'Relay A', provider: 'relaya' };
export const RELAY_B = { model: 'model-b', key: 'sk-relay-b', name: 'Relay B', provider: 'relayb' };

/** A private home with its Codex home; removed by close(). */
export class Home {
  constructor(world) {
    this.world = world;
    /** More variables for every process of this home (the manager's dev hooks). */
    this.extraEnv = {};
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'tessalo-interop-'));
    this.codexHome = path.join(this.home, '.codex');
    this.stateDir = path.join(this.home, STATE_FOLDER);
    fs.mkdirSync(this.codexHome, { recursive: true });
    fs.mkdirSync(this.stateDir, { recursive: true });
  }

  close() { fs.rmSync(this.home, { recursive: true, force: true }); }

  env() {
    const sink = this.world.sink.url;
    const noProxy = '127.0.0.1,localhost';
    return {
      PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: this.home, CODEX_HOME: this.codexHome,
      HTTPS_PROXY: sink, HTTP_PROXY: sink, ALL_PROXY: sink, https_proxy: sink, http_proxy: sink, all_proxy: sink,
      NO_PROXY: noProxy, no_proxy: noProxy, ...this.extraEnv,
    };
  }

  file(name) { return path.join(this.codexHome, name); }
  read(name) { return fs.readFileSync(this.file(name), 'utf8'); }
  write(name, text) { fs.writeFileSync(this.file(name), text); }

  /** Settings with the two relay profiles (plus `extra` profiles), `active` selected. */
  settings(active, extraProfiles = []) {
    return {
      relayProfilesEnabled: true,
      activeRelayId: active,
      relayProfiles: [
        relayProfile('relay-a', this.world.relayA, RELAY_A),
        relayProfile('relay-b', this.world.relayB, RELAY_B),
        ...extraProfiles,
      ],
    };
  }

  writeSettings(settings) {
    fs.writeFileSync(path.join(this.stateDir, 'settings.json'), JSON.stringify(settings, null, 2));
  }

  /** A manager command; answers the parsed answer or throws with what went wrong. */
  async invoke(name, args = {}) {
    const r = await run(invokeBin, [name, JSON.stringify(args)], { env: this.env(), cwd: this.home });
    if (r.code !== 0) throw new Error(`tessalo-invoke ${name} exited ${r.code}: ${r.err}`);
    return JSON.parse(r.out);
  }

  /** A manager command that must answer status "ok". */
  async invokeOk(name, args = {}) {
    const answer = await this.invoke(name, args);
    if (answer.status !== 'ok') throw new Error(`${name} answered ${JSON.stringify(answer).slice(0, 600)}`);
    return answer;
  }

  /** Switches the active relay profile the way the console does (the whole settings sent). */
  async switchTo(id) {
    const loaded = await this.invokeOk('load_settings');
    const settings = loaded.settings ?? loaded;
    const previous = settings.activeRelayId;
    settings.activeRelayId = id;
    return this.invokeOk('switch_relay_profile', { request: { settings, previousActiveRelayId: previous } });
  }

  /** The real Codex CLI in this home. */
  codex(args, options = {}) {
    return run(codexBin, [...CODEX_QUIET, ...args], { env: this.env(), cwd: this.home, ...options });
  }

  /** One `codex exec` turn; answers the result and the session id it printed. */
  async exec(prompt, extra = []) {
    const r = await this.codex(['exec', '--skip-git-repo-check', ...extra, prompt]);
    const id = /session id: ([0-9a-f-]{36})/.exec(r.err)?.[1] ?? null;
    return { ...r, sessionId: id };
  }

  appServer() { return AppServer.start(this); }

  /** Every thread-naming row of `threadId` in the Codex databases of this home, as "file.table". */
  rowsOfThread(threadId) {
    const found = [];
    for (const name of fs.readdirSync(this.codexHome).filter((n) => n.endsWith('.sqlite')).sort()) {
      const db = this.file(name);
      for (const table of sqlite(db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        const columns = sqlite(db, `SELECT name FROM pragma_table_info('${table}')`)
          .filter((c) => c === 'thread_id' || c.endsWith('_thread_id') || (table === 'threads' && c === 'id'));
        for (const column of columns) {
          const count = Number(sqlite(db, `SELECT count(*) FROM "${table}" WHERE "${column}" = '${threadId}'`)[0]);
          if (count > 0) found.push(`${name}.${table}.${column} (${count})`);
        }
      }
    }
    return found;
  }
}

/**
 * Builds `root` in the shape of the Linux `chatgpt` package's install root: `ChatGPT` (a copy of
 * the compiled fake app, which stays alive for TESSALO_FAKE_CODEX_LIFETIME_MS), `codex-launcher`,
 * `resources/linux-package-metadata.json`, and `resources/codex`, the command-line tool inside the
 * app, answering its version and the real Codex catalog kept in tests/data/codex.
 */
export function makeLinuxCodexApp(root) {
  const resources = path.join(root, 'resources');
  fs.mkdirSync(resources, { recursive: true });
  fs.writeFileSync(path.join(resources, 'linux-package-metadata.json'),
                   JSON.stringify({ codexAppBrand: 'chatgpt', codexBuildFlavor: 'prod', version: '26.915.31945' }));
  fs.copyFileSync(fakeAppBin, path.join(root, 'ChatGPT'));
  fs.chmodSync(path.join(root, 'ChatGPT'), 0o755);
  fs.writeFileSync(path.join(root, 'codex-launcher'),
                   '#!/bin/sh\nexec "$(dirname "$(readlink -f "$0")")/ChatGPT" "$@"\n', { mode: 0o755 });
  fs.copyFileSync(path.join(sourceDir, 'tests/data/codex/models.json'), path.join(resources, 'codex-catalog.json'));
  fs.writeFileSync(path.join(resources, 'codex'),
                   '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "codex-cli 0.160.0"; exit 0; fi\n' +
                   'if [ "$1 $2 $3" = "debug models --bundled" ]; then cat "$(dirname "$0")/codex-catalog.json"; exit 0; fi\n' +
                   'exit 2\n', { mode: 0o755 });
  return root;
}

/** The ids of the processes running `executable` (as the kernel names it in /proc/<pid>/exe). */
export function processesRunning(executable) {
  const wanted = fs.realpathSync(executable);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try { if (fs.readlinkSync(`/proc/${entry}/exe`) === wanted) found.push(Number(entry)); } catch { /* gone or not ours */ }
  }
  return found;
}

/** Runs one query with the sqlite3 shell (read-only); one row per line. */
function sqlite(db, query) {
  const r = spawnSync('sqlite3', ['-readonly', db, query], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 ${db}: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l !== '');
}

/** Codex's app server over stdin/stdout (JSON-RPC, one message a line). */
export class AppServer {
  static async start(home) {
    const server = new AppServer();
    server.child = spawn(codexBin, [...CODEX_QUIET, 'app-server'],
                         { env: home.env(), cwd: home.home, stdio: ['pipe', 'pipe', 'pipe'] });
    server.pending = new Map();
    server.nextId = 1;
    server.stderr = '';
    server.child.stderr.on('data', (d) => { server.stderr += d; });
    let buffer = '';
    server.child.stdout.on('data', (d) => {
      buffer += d;
      for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n')) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        let message;
        try { message = JSON.parse(line); } catch { continue; }
        const waiter = message.id !== undefined && !message.method ? server.pending.get(message.id) : null;
        if (waiter) {
          server.pending.delete(message.id);
          waiter(message);
        }
      }
    });
    server.child.on('close', () => {
      for (const waiter of server.pending.values()) waiter({ error: { message: `app server ended: ${server.stderr}` } });
      server.pending.clear();
    });
    await server.request('initialize', { clientInfo: { name: 'tessalo_interop', title: null, version: '1.0.0' }, capabilities: null });
    server.child.stdin.write(`${JSON.stringify({ method: 'initialized' })}\n`);
    return server;
  }

  request(method, params, timeoutMs = 30_000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer from the app server in ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, (message) => {
        clearTimeout(timer);
        if (message.error) reject(new Error(`${method}: ${JSON.stringify(message.error)}`));
        else resolve(message.result);
      });
      this.child.stdin.write(`${JSON.stringify({ id, method, params })}\n`);
    });
  }

  close() {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) { resolve(); return; }
      this.child.once('close', resolve);
      this.child.stdin.end();
      setTimeout(() => this.child.kill('SIGKILL'), 5_000).unref();
    });
  }
}

/** Reads Codex's effective configuration through a fresh app server. */
export async function configRead(home) {
  const server = await home.appServer();
  try {
    return (await server.request('config/read', { includeLayers: false })).config;
  } finally {
    await server.close();
  }
}
