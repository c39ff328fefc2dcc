// The interop stories: the manager writes a Codex home, the real Codex CLI then works in it.
// Each story gets the two relays and the sink (`world`) and records its failures in `check`;
// where cases share a shape they run as a table and every case is reported, not only the first.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CLOUD, Home, RELAY_A, RELAY_B, configRead, fakeAppBin, makeLinuxCodexApp, processesRunning,
} from './lib/harness.mjs';

// A user's own config.toml before the manager ever wrote it: settings, a TUI table, a legacy
// profile, comments and an MCP server.
const USER_CONFIG = `# My Codex settings: keep this header
check_for_update_on_startup = false
approval_policy = "on-request"
model_reasoning_effort = "high"

[tui]
notifications = true

[profiles.fast]
model = "fast-model"
model_reasoning_effort = "low"

# The documentation server
[mcp_servers.docs]
command = "/usr/bin/true"
args = ["--stdio"]
`;

// A config.toml whose settings a switch must never take: sandbox, approvals, notify, the TUI,
// an empty table and a legacy profile, with comments. What Codex reads of it follows.
const OWN_SETTINGS = `# my own settings
check_for_update_on_startup = false
sandbox_mode = "read-only"
approval_policy = "on-request"
notify = ["/usr/bin/true", "codex-done"]

# terminal look
[tui]
notifications = true

[features]

[profiles.fast]
model = "fast-model"
`;
const OWN_SETTINGS_READ = [
  ['sandbox_mode', 'read-only'],
  ['approval_policy', 'on-request'],
  ['notify', ['/usr/bin/true', 'codex-done']],
  ['tui.notifications', true],
  ['profiles.fast.model', 'fast-model'],
];

// Shapes of config.toml users keep (Windows editors, hand-written inline tables, banners).
const crlfBom = (text) => `\uFEFF${text.replace(/\n/g, '\r\n')}`;
const REAL_WORLD_SHAPES = [
  {
    name: 'CRLF with a byte-order mark',
    config: crlfBom('# by hand on Windows\ncheck_for_update_on_startup = false\napproval_policy = "on-request"\n\n' +
                    '[tui]\nnotifications = true\n'),
    read: [['approval_policy', 'on-request'], ['tui.notifications', true]],
    kept: ['# by hand on Windows\r\ncheck_for_update_on_startup = false\r\n', 'approval_policy = "on-request"\r\n',
           '[tui]\r\nnotifications = true\r\n'],
    bom: true,
    crlf: true,
  },
  {
    name: 'CRLF without a final line ending, a comment last',
    config: 'check_for_update_on_startup = false\r\napproval_policy = "on-request"\r\n\r\n' +
            '[tui]\r\nnotifications = true\r\n# notifications = false',
    read: [['approval_policy', 'on-request'], ['tui.notifications', true]],
    kept: ['check_for_update_on_startup = false\r\napproval_policy = "on-request"\r\n',
           '[tui]\r\nnotifications = true\r\n# notifications = false'],
    crlf: true,
    noFinalNewline: true,
  },
  {
    name: 'no final line ending',
    config: 'check_for_update_on_startup = false\n\n[tui]\nnotifications = true',
    read: [['tui.notifications', true]],
    kept: ['check_for_update_on_startup = false\n', '[tui]\nnotifications = true'],
    noFinalNewline: true,
  },
  {
    name: 'inline tables and a dotted key',
    config: 'check_for_update_on_startup = false\nshell_environment_policy = { inherit = "core", exclude = ["AWS_*"] }\n' +
            'tui.notifications = true\n\n[mcp_servers]\ndocs = { command = "/usr/bin/true", args = ["--stdio"] }\n',
    read: [['shell_environment_policy.inherit', 'core'], ['tui.notifications', true], ['mcp_servers.docs.args', ['--stdio']]],
    kept: ['shell_environment_policy = { inherit = "core", exclude = ["AWS_*"] }\n', 'tui.notifications = true\n',
           '[mcp_servers]\ndocs = { command = "/usr/bin/true", args = ["--stdio"] }\n'],
  },
  {
    name: 'comment banners and quoted keys',
    config: '# ==============\n# my Codex setup\n# ==============\n\ncheck_for_update_on_startup = false\n' +
            'approval_policy = "never"  # I trust it\n\n# ===== MCP =====\n\n# components\n' +
            '[mcp_servers."shadcn-ui"]  # from the docs\ncommand = "/usr/bin/true"\n\n# ===== end =====\n',
    read: [['approval_policy', 'never'], ['mcp_servers.shadcn-ui.command', '/usr/bin/true']],
    kept: ['# ==============\n# my Codex setup\n# ==============\n', 'approval_policy = "never"  # I trust it\n',
           '# ===== MCP =====\n\n# components\n[mcp_servers."shadcn-ui"]  # from the docs\n', '# ===== end =====\n'],
  },
  {
    name: 'a banner above tables only, as Codex leaves a file of trusted folders',
    config: '# my Codex setup\n\n[tui]\nnotifications = true\n\n[projects."/home/dev/app"]\ntrust_level = "trusted"\n',
    read: [['tui.notifications', true]],
    kept: ['[tui]\nnotifications = true\n', '[projects."/home/dev/app"]\ntrust_level = "trusted"\n'],
    first: '# my Codex setup\n\n',
  },
];

// A ChatGPT login as Codex stores it (the ID token's payload is {"email":"me@example.com"}).
const CHATGPT_LOGIN = {
  auth_mode: 'chatgpt',
  tokens: { id_token: 'h.eyJlbWFpbCI6Im1lQGV4YW1wbGUuY29tIn0.s', access_token: 'at', refresh_token: 'rt', account_id: 'acc-1' },
  last_refresh: '2026-12-01T00:00:00Z',
};

// The same login as several Codex versions write it: no `auth_mode`, a null key, indented.
const CHATGPT_LOGIN_FILE = `${JSON.stringify({
  OPENAI_API_KEY: null,
  tokens: CHATGPT_LOGIN.tokens,
  last_refresh: CHATGPT_LOGIN.last_refresh,
}, null, 2)}\n`;

// A config.toml of a user who has only ever used Codex itself (no MCP server to start).
const PLAIN_CONFIG = '# my settings\ncheck_for_update_on_startup = false\n';

/** Codex's output without its notice about helper binaries under a temporary folder (every run prints it). */
const shown = (text) => text.split('\n').filter((l) => !l.startsWith('WARNING: proceeding, even though')).join('\n').trim();

const get = (object, keyPath) => keyPath.split('.').reduce((o, k) => (o == null ? undefined : o[k]), object);

// A feature flag that is off unless config.toml turns it on: `codex features enable` writes it
// under [features], `codex features disable` takes the key out again.
const FEATURE = 'suppress_model_change_announcements';

/**
 * What Codex sees in the home: the provider it uses (config/read), its MCP servers as
 * `codex mcp list --json` lists them (name: command and arguments) and FEATURE's effective state
 * as `codex features list` shows it.
 */
async function codexSees(home) {
  const provider = (await configRead(home)).model_provider ?? null;
  const mcp = await home.codex(['mcp', 'list', '--json']);
  let mcpServers;
  try {
    mcpServers = Object.fromEntries(JSON.parse(mcp.out).map((s) => [s.name, [s.transport?.command, ...(s.transport?.args ?? [])]]));
  } catch {
    mcpServers = `codex mcp list --json answered ${mcp.code}: ${shown(mcp.out + mcp.err).slice(-300)}`;
  }
  const features = await home.codex(['features', 'list']);
  const line = features.out.split('\n').find((l) => l.split(/\s+/)[0] === FEATURE);
  const state = line ? line.trim().split(/\s+/).pop() === 'true'
                     : `not listed (codex features list answered ${features.code}: ${shown(features.err).slice(-300)})`;
  return { provider, mcpServers, [FEATURE]: state };
}

/** A fresh home whose settings name `active` and whose live files are `config` and `auth`. */
function homeWith(world, active, { config = PLAIN_CONFIG, auth = null, extraProfiles = [] } = {}) {
  const home = new Home(world);
  home.writeSettings(home.settings(active, extraProfiles));
  home.write('config.toml', config);
  if (auth !== null) home.write('auth.json', auth);
  return home;
}

/**
 * One `codex exec` turn that must reach `relay` (and only it) with `expected`'s key and model.
 * Answers the turn's result.
 */
async function expectTurnAt(world, home, check, label, relay, expected, prompt = `turn for ${label}`) {
  const before = { A: world.relayA.turns().length, B: world.relayB.turns().length };
  const r = await home.exec(prompt);
  check.equal(r.code, 0, `${label}: codex exec exit code (stderr: ${shown(r.err).slice(-800)})`,
              'the turn must complete against the applied relay');
  const turns = relay.turns().slice(before[relay.name]);
  const other = relay === world.relayA ? world.relayB : world.relayA;
  check.equal(turns.length, 1, `${label}: turns that reached relay ${relay.name}`, 'Codex must send the turn to the applied relay');
  check.equal(other.turns().length - before[other.name], 0, `${label}: turns that reached relay ${other.name}`,
              'the other relay is not the applied one');
  if (turns.length) {
    check.equal(turns[0].authorization, `Bearer ${expected.key}`, `${label}: Authorization header`,
                "the relay must get the applied profile's own key");
    check.equal(turns[0].model, expected.model, `${label}: model`, "the turn must ask for the applied profile's model");
  }
  check.that(r.out.includes(`answer from relay ${relay.name}`), `${label}: the answer printed by Codex is ${JSON.stringify(r.out)}`,
             "Codex must have accepted the relay's stream as a complete turn");
  return r;
}

/** `codex login status` and `codex doctor` on the home's auth.json; answers the parsed auth.json (or null). */
async function loginStatus(home, check, label) {
  const r = await home.codex(['login', 'status']);
  check.equal(r.code, 0, `${label}: codex login status exit code (output: ${shown(r.out + r.err).slice(-600)})`,
              'what the manager wrote must be something Codex can read its login from');
  const doctor = await home.codex(['doctor', '--json']);
  let credentials;
  try { credentials = JSON.parse(doctor.out).checks?.['auth.credentials']; } catch { /* reported below */ }
  if (check.that(credentials !== undefined, `${label}: codex doctor --json gave no credentials check (${shown(doctor.out + doctor.err).slice(0, 300)})`,
                 "the doctor's report is how Codex judges its stored credentials")) {
    // An empty object is a login without tokens ("incomplete", which the doctor also fails, and
    // which the user mends by signing in); what must never be is a file Codex cannot read at all.
    check.that(credentials.summary !== 'stored credentials could not be read',
               `${label}: codex doctor reports the credentials as ${credentials.status}: ${credentials.summary} ${JSON.stringify(credentials.details)}`,
               'what the manager wrote must be credentials Codex can read');
  }
  let auth = null;
  if (fs.existsSync(home.file('auth.json'))) {
    const text = home.read('auth.json');
    try { auth = JSON.parse(text); } catch { /* reported below */ }
    check.that(auth !== null && typeof auth === 'object', `${label}: auth.json is ${JSON.stringify(text)}`,
               'auth.json must be valid JSON or absent; Codex fails on anything else');
  }
  return auth;
}

export const stories = {
  // Apply a relay profile; `codex exec` then reaches that relay with its key and model.
  async apply_reaches_relay(world, check) {
    for (const c of [
      { profile: 'relay-a', relay: world.relayA, expected: RELAY_A },
      { profile: 'relay-b', relay: world.relayB, expected: RELAY_B },
    ]) {
      const home = homeWith(world, c.profile);
      try {
        await home.invokeOk('apply_relay_injection');
        await expectTurnAt(world, home, check, `apply ${c.profile}`, c.relay, c.expected);
      } finally { home.close(); }
    }
  },

  // Switch to B and back to A: each step reaches its relay, and a setting the user wrote by hand
  // after the apply stays what the user made it.
  async switch_and_back(world, check) {
    const home = homeWith(world, 'relay-a');
    try {
      await home.invokeOk('apply_relay_injection');
      home.write('config.toml', `approval_policy = "never"\n${home.read('config.toml')}`);
      for (const step of [
        { to: 'relay-b', relay: world.relayB, expected: RELAY_B },
        { to: 'relay-a', relay: world.relayA, expected: RELAY_A },
      ]) {
        await home.switchTo(step.to);
        await expectTurnAt(world, home, check, `switch to ${step.to}`, step.relay, step.expected);
        const config = await configRead(home);
        check.equal(config.approval_policy, 'never', `switch to ${step.to}: approval_policy as Codex reads it`,
                    'a setting outside the provider configuration follows the user, whatever profile is applied');
      }
    } finally { home.close(); }
  },

  // Two switches built from one settings snapshot while relay A is live (a second click before
  // the first answer, or two windows): A to B, then A to the official login. Each profile keeps
  // its own files: switching back to A reaches relay A with A's key and what Codex wrote while
  // A was live, and B still reaches relay B.
  async two_switches_from_one_snapshot(world, check) {
    const official = { id: 'official', name: '官方', relayMode: 'official', authContents: JSON.stringify(CHATGPT_LOGIN) };
    const home = homeWith(world, 'relay-a', { extraProfiles: [official] });
    try {
      await home.invokeOk('apply_relay_injection');
      home.write('config.toml', `approval_policy = "never"\n${home.read('config.toml')}`);
      const loaded = await home.invokeOk('load_settings');
      const snapshot = JSON.stringify(loaded.settings ?? loaded);
      for (const target of ['relay-b', 'official']) {
        const settings = JSON.parse(snapshot);
        settings.activeRelayId = target;
        const answer = await home.invoke('switch_relay_profile', { request: { settings, previousActiveRelayId: 'relay-a' } });
        check.equal(answer.status, 'ok', `switch from the snapshot to ${target}: ${answer.message}`,
                    'a request built before the last switch still switches to its target');
      }
      const stored = await home.invokeOk('load_settings');
      const profiles = Object.fromEntries((stored.settings ?? stored).relayProfiles.map((p) => [p.id, p]));
      for (const [id, own, other] of [['relay-a', RELAY_A, RELAY_B], ['relay-b', RELAY_B, RELAY_A]]) {
        const texts = `${profiles[id]?.configContents ?? ''}\n${profiles[id]?.authContents ?? ''}`;
        check.that(!texts.includes(other.key), `profile ${id} holds ${other.key}: ${texts.slice(0, 600)}`,
                   "no profile ever receives another profile's files");
        check.that(texts.includes(own.key), `profile ${id} lost its own key ${own.key}: ${texts.slice(0, 600)}`,
                   'each profile keeps its own key');
      }
      await home.switchTo('relay-a');
      await expectTurnAt(world, home, check, 'back to relay-a', world.relayA, RELAY_A);
      const config = await configRead(home);
      check.equal(config.approval_policy, 'never', 'back to relay-a: approval_policy as Codex reads it',
                  "relay A's back-fill from the first switch is what comes back, not the stale request's copy");
      await home.switchTo('relay-b');
      await expectTurnAt(world, home, check, 'then relay-b', world.relayB, RELAY_B);
    } finally { home.close(); }
  },

  // Clear the relay: Codex can still read its login, and no longer uses the relay.
  async clear(world, check) {
    for (const c of [
      { name: 'after an apply', auth: null, apply: true },
      { name: 'a key beside a ChatGPT login', apply: false,
        auth: JSON.stringify({ OPENAI_API_KEY: 'sk-relay-a', ...CHATGPT_LOGIN }) },
    ]) {
      const home = homeWith(world, 'relay-a', { auth: c.auth });
      try {
        if (c.apply) await home.invokeOk('apply_relay_injection');
        else home.write('config.toml', `${PLAIN_CONFIG}${relayConfigOf(world)}`);
        await home.invokeOk('clear_relay_injection');
        await loginStatus(home, check, `clear ${c.name}`);
        const config = await configRead(home);
        check.that(config.model_provider !== RELAY_A.provider, `clear ${c.name}: model_provider is still ${config.model_provider}`,
                   'a cleared relay is no longer the provider Codex uses');
      } finally { home.close(); }
    }
  },

  // What Codex writes into config.toml itself (its settings writer, `codex mcp add`) while relay A
  // is applied survives a switch to relay B and back: whether B's stored text lacks those entries
  // (never applied) or holds stale copies of them (applied before, filled back from the live file).
  async codex_writes_survive_switch(world, check) {
    const expectations = [
      ['model_reasoning_effort', 'xhigh'],
      ['approval_policy', 'never'],
      ['mcp_servers.docs.args', ['--stdio', '--v2']],
      ['mcp_servers.extra.command', '/usr/bin/true'],
    ];
    for (const c of [
      { name: 'B never applied', first: 'relay-a', steps: [] },
      { name: 'B applied before', first: 'relay-b', steps: ['relay-a'] },
    ]) {
      const home = homeWith(world, c.first, { config: USER_CONFIG });
      try {
        await home.invokeOk('apply_relay_injection');
        for (const step of c.steps) await home.switchTo(step);
        const server = await home.appServer();
        try {
          for (const [keyPath, value] of [['model_reasoning_effort', 'xhigh'], ['approval_policy', 'never']]) {
            await server.request('config/value/write', { keyPath, value, mergeStrategy: 'replace' });
          }
        } finally { await server.close(); }
        for (const args of [['docs', '--', '/usr/bin/true', '--stdio', '--v2'], ['extra', '--', '/usr/bin/true']]) {
          const r = await home.codex(['mcp', 'add', ...args]);
          if (r.code !== 0) throw new Error(`codex mcp add ${args[0]} failed: ${r.err}`);
        }
        for (const [stage, target] of [['before any switch', null], ['after the switch to relay-b', 'relay-b'],
                                       ['after the switch back to relay-a', 'relay-a']]) {
          if (target) await home.switchTo(target);
          const config = await configRead(home);
          for (const [keyPath, expected] of expectations) {
            check.equal(get(config, keyPath), expected, `${c.name}, ${stage}: ${keyPath} as Codex reads it`,
                        target ? 'Codex wrote it after the apply; a switch must not bring back a stale copy or drop it'
                               : 'the write itself must have taken effect, or the case proves nothing');
          }
          if (target) {
            check.equal(config.model_provider, target === 'relay-a' ? RELAY_A.provider : RELAY_B.provider,
                        `${c.name}, ${stage}: model_provider`, 'the switch itself must have happened');
          }
        }
      } finally { home.close(); }
    }
  },

  // What Codex writes itself while one relay is live (`codex mcp add`, `codex features enable`)
  // and takes back while the other is live (`codex mcp remove`, `codex features disable`) stays
  // taken back through the switch back, a clear, a new apply and a further switch: after every
  // step Codex sees what it last wrote. Both directions, each in a home of its own; a case stops
  // at the first step where Codex sees something else, since every later step starts from it.
  async codex_removals_stay_removed(world, check) {
    const tools = ['/usr/bin/true', '--stdio'];
    const providers = { 'relay-a': RELAY_A.provider, 'relay-b': RELAY_B.provider };
    for (const [first, second] of [['relay-a', 'relay-b'], ['relay-b', 'relay-a']]) {
      const home = homeWith(world, first);
      const steps = [
        { label: `apply ${first}`, manager: () => home.invoke('apply_relay_injection'), live: first },
        { label: `under ${first}: codex mcp add tools, codex features enable ${FEATURE}`, wrote: true,
          codex: [['mcp', 'add', 'tools', '--', ...tools], ['features', 'enable', FEATURE]] },
        { label: `switch to ${second}`, manager: () => home.switchTo(second), live: second },
        { label: `under ${second}: codex mcp remove tools, codex features disable ${FEATURE}`, wrote: false,
          codex: [['mcp', 'remove', 'tools'], ['features', 'disable', FEATURE]] },
        { label: `switch back to ${first}`, manager: () => home.switchTo(first), live: first },
        { label: 'clear', manager: () => home.invoke('clear_relay_injection'), live: null },
        { label: `apply ${first} again`, manager: () => home.invoke('apply_relay_injection'), live: first },
        { label: `switch to ${second} again`, manager: () => home.switchTo(second), live: second },
      ];
      let live = null;
      let written = false;
      try {
        for (const [n, step] of steps.entries()) {
          const label = `${first} then ${second}, step ${n + 1} (${step.label})`;
          if (step.manager) {
            let answer;
            try { answer = await step.manager(); } catch (e) { answer = { status: 'error', message: String(e.message ?? e) }; }
            if (!check.equal(answer.status, 'ok', `${label}: the manager's answer (${JSON.stringify(answer).slice(0, 400)})`,
                             'every apply, switch and clear between two plain relay profiles succeeds')) break;
            live = step.live;
          } else {
            const failed = [];
            for (const args of step.codex) {
              const r = await home.codex(args);
              if (r.code !== 0) failed.push(`codex ${args.join(' ')} answered ${r.code}: ${shown(r.out + r.err).slice(-300)}`);
            }
            if (!check.equal(failed, [], `${label}: Codex's own commands`, 'the story needs what Codex writes itself')) break;
            written = step.wrote;
          }
          const expected = { provider: live && providers[live], mcpServers: written ? { tools } : {}, [FEATURE]: written };
          if (!check.equal(await codexSees(home), expected, `${label}: what Codex sees`,
                           'what Codex wrote last (its add and enable, or its remove and disable, under whichever relay ' +
                           'was live) is what it sees after every switch, clear and apply; a stored copy never brings ' +
                           'back what Codex took out')) break;
        }
      } finally { home.close(); }
    }
  },

  // The first apply over a config.toml the user wrote keeps the user's own settings.
  async first_apply_keeps_user_settings(world, check) {
    const home = homeWith(world, 'relay-a', { config: USER_CONFIG });
    try {
      await home.invokeOk('apply_relay_injection');
      const config = await configRead(home);
      for (const [keyPath, expected, why] of [
        ['model_provider', RELAY_A.provider, 'the apply itself must have happened'],
        ['model', RELAY_A.model, 'the apply itself must have happened'],
        ['approval_policy', 'on-request', "a root setting of the user's is not the profile's to drop"],
        ['model_reasoning_effort', 'high', "a root setting of the user's is not the profile's to drop"],
        ['tui.notifications', true, "the user's [tui] table is not the profile's to drop"],
        ['profiles.fast.model', 'fast-model', "the user's own [profiles.fast] is not the profile's to drop"],
        ['mcp_servers.docs.command', '/usr/bin/true', "the user's MCP server is not the profile's to drop"],
      ]) {
        check.equal(get(config, keyPath), expected, `after the first apply: ${keyPath} as Codex reads it`, why);
      }
      const text = home.read('config.toml');
      for (const comment of ['# My Codex settings: keep this header', '# The documentation server']) {
        check.that(text.includes(comment), `after the first apply: the comment "${comment}" is gone from config.toml`,
                   "the user's comments stay where the manager does not manage");
      }
    } finally { home.close(); }
  },

  // The user's own settings (sandbox, approvals, notify, [tui], an empty [features], a legacy
  // [profiles.*]) stay through A, B, A again and a clear; Codex reads them while B is live, and
  // B's turns reach relay B.
  async user_settings_survive_switches(world, check) {
    const home = homeWith(world, 'relay-a', { config: OWN_SETTINGS });
    try {
      await home.invokeOk('apply_relay_injection');
      const afterApply = home.read('config.toml');
      for (const step of [
        { name: 'while relay-b is live', run: () => home.switchTo('relay-b'), provider: RELAY_B.provider },
        { name: 'back on relay-a', run: () => home.switchTo('relay-a'), provider: RELAY_A.provider },
        { name: 'after the clear', run: () => home.invokeOk('clear_relay_injection'), provider: undefined },
      ]) {
        await step.run();
        if (step.provider === RELAY_B.provider) await expectTurnAt(world, home, check, step.name, world.relayB, RELAY_B);
        const config = await configRead(home);
        if (step.provider) {
          check.equal(config.model_provider, step.provider, `${step.name}: model_provider`, 'the switch itself must have happened');
        }
        for (const [keyPath, expected] of OWN_SETTINGS_READ) {
          check.equal(get(config, keyPath), expected, `${step.name}: ${keyPath} as Codex reads it`,
                      "only the manager's own entries leave config.toml with a switch; the user's stay");
        }
        const text = home.read('config.toml');
        for (const line of ['# my own settings', '[features]', '# terminal look']) {
          check.that(text.includes(line), `${step.name}: "${line}" is gone from config.toml`,
                     'the empty table and the comments the user wrote stay as written');
        }
        if (step.provider === RELAY_A.provider) {
          check.equal(text, afterApply, `${step.name}: config.toml against the first apply of relay-a`,
                      'back to A gives byte for byte what the first apply of A gave');
        }
      }
    } finally { home.close(); }
  },

  // One table in two forms (the user's dotted key, the profile's [table]) is one table: both
  // keys stay and nothing is logged as a clash. A real clash (the user's value where the
  // profile has a table) gives way to the profile, every other entry still merges, the log
  // names the key, and Codex reads the result and reaches the relay with it.
  async clashing_entry(world, check) {
    for (const c of [
      { name: 'a dotted key against a table', user: 'shell_environment_policy.inherit = "core"\n',
        read: [['shell_environment_policy.exclude', ['AWS_*']], ['shell_environment_policy.inherit', 'core']], clashes: [] },
      { name: 'a value against a table', user: 'shell_environment_policy = "core"\n',
        read: [['shell_environment_policy.exclude', ['AWS_*']]], clashes: [['shell_environment_policy']] },
    ]) {
      const home = homeWith(world, 'relay-a', { config: USER_CONFIG });
      const b = home.settings('relay-a').relayProfiles[1];
      b.configContents += '\n[shell_environment_policy]\nexclude = ["AWS_*"]\n';
      home.writeSettings({ ...home.settings('relay-a'), relayProfiles: [home.settings('relay-a').relayProfiles[0], b] });
      try {
        await home.invokeOk('apply_relay_injection');
        home.write('config.toml', `${c.user}${home.read('config.toml')}`);
        await home.switchTo('relay-b');
        await expectTurnAt(world, home, check, `${c.name}: after the switch`, world.relayB, RELAY_B);
        const config = await configRead(home);
        for (const [keyPath, expected, why] of [
          ...c.read.map(([k, v]) => [k, v, 'one table in two forms keeps the keys of both; a value gives way to a table']),
          ['approval_policy', 'on-request', 'an entry that clashes with nothing still merges'],
          ['tui.notifications', true, 'an entry that clashes with nothing still merges'],
          ['mcp_servers.docs.command', '/usr/bin/true', 'an entry that clashes with nothing still merges'],
          ['profiles.fast.model', 'fast-model', 'an entry that clashes with nothing still merges'],
        ]) {
          check.equal(get(config, keyPath), expected, `${c.name}: ${keyPath} as Codex reads it`, why);
        }
        const log = fs.readFileSync(path.join(home.stateDir, 'tessalo.log'), 'utf8').split('\n')
          .filter((l) => l.includes('"relay.live_merge_clash"')).map((l) => JSON.parse(l).detail.keys);
        check.equal(log, c.clashes, `${c.name}: keys of the clash events in the diagnostic log`,
                    'the log says which key gave way, and only a real clash is one');
      } finally { home.close(); }
    }
  },

  // Shapes of config.toml seen in the wild, through A, B and A again: what Codex reads while B
  // is live is the user's, and the text keeps its byte-order mark, line endings, inline tables,
  // comment banners and quoted keys.
  async real_world_shapes(world, check) {
    for (const c of REAL_WORLD_SHAPES) {
      const home = homeWith(world, 'relay-a', { config: c.config });
      try {
        await home.invokeOk('apply_relay_injection');
        const afterApply = home.read('config.toml');
        await home.switchTo('relay-b');
        await expectTurnAt(world, home, check, `${c.name}, relay-b live`, world.relayB, RELAY_B);
        const config = await configRead(home);
        for (const [keyPath, expected] of c.read) {
          check.equal(get(config, keyPath), expected, `${c.name}, relay-b live: ${keyPath} as Codex reads it`,
                      "the user's entry stays while another profile is live");
        }
        const text = home.read('config.toml');
        for (const piece of c.kept) {
          check.that(text.includes(piece), `${c.name}, relay-b live: ${JSON.stringify(piece)} is gone from config.toml`,
                     'entries the merge keeps keep their bytes, comments, quoting and line endings');
        }
        for (const [label, written] of [['after the apply', afterApply], ['relay-b live', text]]) {
          if (c.bom) {
            check.that(written.startsWith('\uFEFF'), `${c.name}, ${label}: the byte-order mark is gone: ${JSON.stringify(written.slice(0, 80))}`,
                       'a file the user keeps with a byte-order mark keeps it');
          }
          if (c.crlf) {
            check.that(!/(^|[^\r])\n/.test(written), `${c.name}, ${label}: a bare LF in a CRLF file: ${JSON.stringify(written)}`,
                       'a file the user keeps in CRLF keeps it, the lines the manager adds included');
          }
          if (c.first) {
            check.that(written.startsWith(c.first), `${c.name}, ${label}: the file no longer opens with its banner: ${JSON.stringify(written.slice(0, 120))}`,
                       "the file's opening comment stays first, above what the manager adds");
          }
          if (c.noFinalNewline) {
            check.that(!written.endsWith('\n'), `${c.name}, ${label}: a line ending was added at the end: ${JSON.stringify(written.slice(-80))}`,
                       'a file that ends without a line ending goes on ending so');
          }
        }
        await home.switchTo('relay-a');
        check.equal(home.read('config.toml'), afterApply, `${c.name}: config.toml back on relay-a`,
                    'back to A gives byte for byte what the first apply of A gave');
      } finally { home.close(); }
    }
  },

  // Pure-API profiles written as relay guides write them, over a live file written the same way:
  // a comment after `model` and after `model_provider`, the provider table by dotted keys or
  // inline. Every apply and switch is accepted (the check after the write reads the file as
  // Codex does), and after each Codex reaches the profile's relay with the profile's model,
  // never a model name with the comment in it.
  async relay_reads_by_meaning(world, check) {
    const pure = (id, relay, r, config) => ({
      id, name: r.name, relayMode: 'pureApi', protocol: 'responses', useCommonConfig: false,
      upstreamBaseUrl: relay.baseUrl, configContents: config(r.provider, relay, r),
      authContents: JSON.stringify({ OPENAI_API_KEY: r.key }),
    });
    const commented = (p, relay, r) =>
      `model = "${r.model}" # my default\nmodel_provider = "${p}"  # the relay I use now\n\n` +
      `[model_providers.${p}] # ${r.name}\nname = "${r.name}"\nbase_url = "${relay.baseUrl}"  # from the guide\n` +
      'wire_api = "responses"\nrequires_openai_auth = true\n';
    const dotted = (p, relay, r) =>
      `model_provider = "${p}"\nmodel = "${r.model}"\nmodel_providers.${p}.name = "${r.name}"\n` +
      `model_providers.${p}.base_url = "${relay.baseUrl}"\nmodel_providers.${p}.wire_api = "responses"\n` +
      `model_providers.${p}.requires_openai_auth = true\n`;
    const inline = (p, relay, r) =>
      `model_provider = "${p}"\nmodel = "${r.model}"\nmodel_providers = { ${p} = { name = "${r.name}", ` +
      `base_url = "${relay.baseUrl}", wire_api = "responses", requires_openai_auth = true } }\n`;
    const liveOwn = 'check_for_update_on_startup = false\nmodel = "gpt-5.2-codex" # my default\n' +
                    'model_provider = "myrelay"  # the relay I use now\n';
    const cases = [
      { name: 'comments after model and model_provider', a: commented, b: commented,
        live: `${liveOwn}\n[model_providers.myrelay] # mine\nname = "mine"\nbase_url = "http://127.0.0.1:9/v1"\n` },
      { name: 'dotted provider tables', a: dotted, b: dotted,
        live: `${liveOwn}model_providers.myrelay.name = "mine"\nmodel_providers.myrelay.base_url = "http://127.0.0.1:9/v1"\n` },
      { name: 'inline provider tables', a: inline, b: inline,
        live: `${liveOwn}model_providers = { myrelay = { name = "mine", base_url = "http://127.0.0.1:9/v1" } }\n` },
      { name: 'a dotted profile and a commented one over a plain file', a: dotted, b: commented, live: PLAIN_CONFIG },
    ];
    for (const c of cases) {
      const home = new Home(world);
      home.writeSettings({
        relayProfilesEnabled: true, activeRelayId: 'relay-a',
        relayProfiles: [pure('relay-a', world.relayA, RELAY_A, c.a), pure('relay-b', world.relayB, RELAY_B, c.b)],
      });
      home.write('config.toml', c.live);
      try {
        const steps = [
          { label: 'apply relay-a', run: () => home.invoke('apply_relay_injection'), relay: world.relayA, expected: RELAY_A },
          { label: 'switch to relay-b', to: 'relay-b', relay: world.relayB, expected: RELAY_B },
          { label: 'switch to relay-a', to: 'relay-a', relay: world.relayA, expected: RELAY_A },
          { label: 'switch to relay-b again', to: 'relay-b', relay: world.relayB, expected: RELAY_B },
        ];
        for (const step of steps) {
          const label = `${c.name}, ${step.label}`;
          let answer;
          try {
            answer = step.run ? await step.run() : await home.switchTo(step.to);
          } catch (e) {
            answer = { status: 'error', message: String(e.message ?? e) };
          }
          if (!check.equal(answer.status, 'ok', `${label}: the answer (${JSON.stringify(answer).slice(0, 400)})`,
                           'a file Codex reads and reaches the relay with is a complete pure-API configuration')) break;
          await expectTurnAt(world, home, check, label, step.relay, step.expected);
          const status = await home.invokeOk('relay_status');
          check.equal(status.configured, true, `${label}: relay_status configured`, 'the status reads the provider Codex reads');
        }
      } finally { home.close(); }
    }
  },

  // A write that fails its check is put back whole, what the manager remembers of the home
  // included: a pure-API profile with a setting of its own but no key yet, applied (or switched
  // to from the ChatGPT login) in a home the manager never wrote, fails and leaves the user's
  // pair. Once the user has given the profile its key, the same write reaches relay A, and Codex
  // reads the profile's own setting.
  async failed_write_then_fixed(world, check) {
    const official = { id: 'official', name: '官方', relayMode: 'official', configContents: '', authContents: '' };
    const pureA = (auth) => ({
      id: 'relay-p', name: RELAY_A.name, relayMode: 'pureApi', protocol: 'responses', useCommonConfig: false,
      upstreamBaseUrl: world.relayA.baseUrl,
      configContents: `model_provider = "relayp"\nmodel = "${RELAY_A.model}"\napproval_policy = "never"\n\n` +
        `[model_providers.relayp]\nname = "${RELAY_A.name}"\nbase_url = "${world.relayA.baseUrl}"\n` +
        'wire_api = "responses"\nrequires_openai_auth = true\n',
      authContents: JSON.stringify(auth),
    });
    const settings = (active, auth) => ({ relayProfilesEnabled: true, activeRelayId: active, relayProfiles: [official, pureA(auth)] });
    const userConfig = '[tui]\nnotifications = true\n';
    const write = {
      apply: async (home, auth) => {
        home.writeSettings(settings('relay-p', auth));
        return home.invoke('apply_relay_injection');
      },
      'switch from the login': async (home, auth) => {
        home.writeSettings(settings('official', auth));
        const request = { settings: settings('relay-p', auth), previousActiveRelayId: 'official' };
        return home.invoke('switch_relay_profile', { request });
      },
    };
    for (const [name, run] of Object.entries(write)) {
      const home = new Home(world);
      home.write('config.toml', userConfig);
      home.write('auth.json', CHATGPT_LOGIN_FILE);
      try {
        const failed = await run(home, {});
        check.equal(failed.status, 'failed', `${name} without a key: the answer (${failed.message})`,
                    'a pure-API profile without its key is not a configuration Codex can use');
        check.equal([home.read('config.toml'), home.read('auth.json')], [userConfig, CHATGPT_LOGIN_FILE],
                    `${name} without a key: the pair afterwards`, "a failed write puts the user's pair back byte for byte");
        const fixed = await run(home, { OPENAI_API_KEY: RELAY_A.key });
        if (!check.equal(fixed.status, 'ok', `${name} with the key: the answer (${fixed.message})`,
                         'the profile is complete now')) continue;
        const config = await configRead(home);
        check.equal([config.model_provider, config.approval_policy, get(config, 'tui.notifications')], ['relayp', 'never', true],
                    `${name} with the key: model_provider, approval_policy and tui.notifications as Codex reads them`,
                    "the profile's own setting is written as on a first write; the failed one left no trace");
        await expectTurnAt(world, home, check, `${name} with the key`, world.relayA, RELAY_A);
      } finally { home.close(); }
    }
  },

  // An official profile that mixes in an API key and has no stored auth text, applied or switched
  // to over an auth.json that holds only a key: what is left in auth.json is still readable by Codex.
  async official_auth_stays_readable(world, check) {
    const official = { id: 'official', name: '官方', relayMode: 'official', officialMixApiKey: true,
                       configContents: '', authContents: '' };
    for (const c of [
      { name: 'apply of the official profile', active: 'official', run: (h) => h.invokeOk('apply_relay_injection') },
      { name: 'switch to the official profile', active: 'relay-a', run: (h) => h.switchTo('official') },
    ]) {
      const home = homeWith(world, c.active, { auth: '{"OPENAI_API_KEY": "sk-old"}', extraProfiles: [official] });
      try {
        await c.run(home);
        await loginStatus(home, check, c.name);
      } finally { home.close(); }
    }
  },

  // A ChatGPT login in the shape Codex writes without `auth_mode`: Codex and the manager both
  // read it as a login, before a switch to a relay and again after the switch back to the
  // official profile, and the tokens that come back are the ones Codex held (a refresh token is
  // single-use: a copy in a backup folder may already be spent).
  async chatgpt_login_without_auth_mode(world, check) {
    const official = { id: 'official', name: '官方', relayMode: 'official', configContents: '', authContents: '' };
    const home = homeWith(world, 'official', { auth: CHATGPT_LOGIN_FILE, extraProfiles: [official] });
    const tokenBytes = (text) => Object.values(CHATGPT_LOGIN.tokens).map((t) => text.includes(JSON.stringify(t)));
    const asCodexReadsIt = async (stage) => {
      const r = await home.codex(['login', 'status']);
      check.that(r.code === 0 && shown(r.out + r.err).includes('Logged in using ChatGPT'),
                 `${stage}: codex login status answered ${r.code}: ${shown(r.out + r.err).slice(-300)}`,
                 'Codex must read the file as a ChatGPT login, or the story shows nothing');
      const doctor = await home.codex(['doctor', '--json']);
      let credentials;
      try { credentials = JSON.parse(doctor.out).checks?.['auth.credentials']; } catch { /* reported below */ }
      check.equal([credentials?.status, credentials?.details?.['stored ChatGPT tokens']], ['ok', 'true'],
                  `${stage}: codex doctor's credentials check and its "stored ChatGPT tokens"`,
                  'the tokens themselves must be there: Codex reads an empty {} as a ChatGPT login too');
      const status = await home.invokeOk('relay_status');
      check.equal(status.authenticated, true, `${stage}: the manager's relay_status (${status.message})`,
                  'the manager must see the login Codex sees');
    };
    try {
      await asCodexReadsIt('before any switch');
      await home.switchTo('relay-a');
      await expectTurnAt(world, home, check, 'on relay-a', world.relayA, RELAY_A);
      await home.switchTo('official');
      await asCodexReadsIt('back on the official profile');
      const text = home.read('auth.json');
      let auth = null;
      try { auth = JSON.parse(text); } catch { /* reported below */ }
      check.equal(auth?.tokens, CHATGPT_LOGIN.tokens, `back on the official profile: the tokens in auth.json ${JSON.stringify(text)}`,
                  'the login comes back from the official profile whole');
      check.equal(tokenBytes(text), tokenBytes(CHATGPT_LOGIN_FILE), 'back on the official profile: each token written as it was',
                  'the tokens are copied byte for byte, never re-encoded');
      check.that(!text.includes(RELAY_A.key), `back on the official profile: auth.json still holds relay A's key: ${text}`,
                 "the relay's key leaves with the relay");

      // Codex goes by a key beside the tokens when no mode says otherwise: the manager reads
      // each file as Codex does.
      for (const [name, auth, chatgpt] of [
        ['key and tokens, no auth_mode', { OPENAI_API_KEY: 'sk-user-own', tokens: CHATGPT_LOGIN.tokens }, false],
        ['key and tokens, auth_mode null', { auth_mode: null, OPENAI_API_KEY: 'sk-user-own', tokens: CHATGPT_LOGIN.tokens }, false],
        ['tokens alone, no auth_mode', { tokens: CHATGPT_LOGIN.tokens }, true],
      ]) {
        home.write('auth.json', `${JSON.stringify(auth, null, 2)}\n`);
        const r = await home.codex(['login', 'status']);
        const said = shown(r.out + r.err);
        const codexChatgpt = said.includes('Logged in using ChatGPT');
        check.equal(codexChatgpt, chatgpt, `${name}: codex login status says ${JSON.stringify(said.slice(-200))}`,
                    'the case must be the login Codex reads, or the comparison shows nothing');
        if (!chatgpt) {
          check.that(said.includes('API key'), `${name}: codex login status says ${JSON.stringify(said.slice(-200))}`,
                     'Codex reads the key as an API-key login');
        }
        const status = await home.invokeOk('relay_status');
        check.equal(status.authenticated, codexChatgpt, `${name}: the manager's relay_status (${status.message})`,
                    'the manager sees the login Codex sees');
      }
    } finally { home.close(); }
  },

  // A profile is back-filled only from its own pair. The user's own relay (dotted keys, another
  // host, their own key) is live while the settings name relay A, which was never written here
  // (saved so), or whose apply failed (the home held by another writer). Switching A to B leaves
  // A as stored; switching back reaches relay A with A's key, and Codex never tries the user's
  // host with it.
  async backfill_only_own_pair(world, check) {
    const userHost = 'api.relay-example.cn';
    const userConfig = 'check_for_update_on_startup = false\nmodel_provider = "myrelay"\nmodel = "user-model"\n' +
      `model_providers.myrelay.name = "My relay"\nmodel_providers.myrelay.base_url = "https://${userHost}/v1"\n` +
      'model_providers.myrelay.wire_api = "responses"\nmodel_providers.myrelay.requires_openai_auth = true\n';
    const userKey = 'sk-user-own';
    const userAuth = `${JSON.stringify({ OPENAI_API_KEY: userKey }, null, 2)}\n`;
    const cases = [
      { name: 'saved with relay A active, never written', before: async () => {} },
      {
        name: 'an apply of relay A failed',
        before: async (home) => {
          // Another writer holds the Codex home's lock for the whole apply.
          const holder = await import('node:child_process').then(({ spawn }) =>
            spawn('flock', ['-o', home.file('.tessalo-live.lock'), 'sleep', '60'], { stdio: 'ignore' }));
          try {
            for (let i = 0; i < 50 && !fs.existsSync(home.file('.tessalo-live.lock')); i++) await new Promise((r) => setTimeout(r, 100));
            await new Promise((r) => setTimeout(r, 300));
            const applied = await home.invoke('apply_relay_injection');
            check.equal(applied.status, 'failed', `${home.caseName}: the apply while the home is held (${applied.message})`,
                        'the story needs an apply of relay A that failed');
          } finally { holder.kill('SIGKILL'); }
          await new Promise((r) => setTimeout(r, 200));
        },
      },
    ];
    for (const c of cases) {
      const home = homeWith(world, 'relay-a', { config: userConfig, auth: userAuth });
      home.caseName = c.name;
      try {
        await c.before(home);
        const loaded = await home.invokeOk('load_settings');
        const stored = loaded.settings ?? loaded;
        const aBefore = stored.relayProfiles.find((p) => p.id === 'relay-a');
        await home.switchTo('relay-b');
        await expectTurnAt(world, home, check, `${c.name}: on relay B`, world.relayB, RELAY_B);
        const reloaded = await home.invokeOk('load_settings');
        const after = reloaded.settings ?? reloaded;
        const a = after.relayProfiles.find((p) => p.id === 'relay-a');
        check.equal([a.configContents, a.authContents, a.relayMode], [aBefore.configContents, aBefore.authContents, aBefore.relayMode],
                    `${c.name}: relay A's stored profile after A to B`,
                    "a pair the manager did not write for relay A is not relay A's: its provider and key stay");
        check.that(!JSON.stringify(after).includes(userKey) || JSON.stringify(stored).includes(userKey),
                   `${c.name}: the user's own key went into the settings`, "the user's key is not a profile's");
        await home.switchTo('relay-a');
        await expectTurnAt(world, home, check, `${c.name}: back on relay A`, world.relayA, RELAY_A);
        const tried = world.sink.attempts.filter((t) => t.target.includes(userHost));
        check.equal(tried, [], `${c.name}: what Codex tried to reach at the user's host`,
                    "relay A's key never goes to another relay's host");
      } finally { home.close(); }
    }
  },

  // Listing, export and delete on sessions made by real `codex exec` turns, as Codex sees them
  // afterwards.
  async local_sessions(world, check) {
    const home = homeWith(world, 'relay-a');
    const exportDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessalo-interop-export-'));
    try {
      await home.invokeOk('apply_relay_injection');
      const made = [];
      for (const prompt of ['first conversation about apples', 'second conversation about pears', 'third conversation about plums']) {
        const r = await home.exec(prompt);
        if (r.code !== 0 || !r.sessionId) throw new Error(`codex exec "${prompt}" failed: ${r.err}`);
        made.push({ id: r.sessionId, prompt });
      }
      const listed = await home.invokeOk('list_local_sessions');
      const ids = (answer) => answer.sessions.map((s) => s.id);
      check.equal(ids(listed).sort(), made.map((m) => m.id).sort(), 'sessions listed', 'every real session is listed, and only those');

      const exported = await home.invokeOk('export_local_sessions', {
        request: { directory: exportDir, sessions: made.map((m) => ({ sessionId: m.id, title: m.prompt })) },
      });
      const files = fs.readdirSync(exportDir).map((f) => fs.readFileSync(path.join(exportDir, f), 'utf8'));
      for (const m of made) {
        check.that(files.some((t) => t.includes(m.prompt) && t.includes('answer from relay A')),
                   `export: no exported file holds "${m.prompt}" and its answer (${JSON.stringify(exported).slice(0, 300)})`,
                   'each exported conversation carries its prompt and the answer Codex got');
      }

      const [kept1, deleted, kept2] = made;
      const removed = await home.invoke('delete_local_session', { request: { sessionId: deleted.id, title: deleted.prompt } });
      check.equal(removed.status, 'local_deleted', `delete answer (${removed.message})`, 'the delete must report the session removed');
      check.equal(ids(await home.invokeOk('list_local_sessions')).sort(), [kept1.id, kept2.id].sort(),
                  'sessions listed after the delete', 'the deleted session is gone from the list, the others stay');

      // Before any resume: Codex's own attempt on the deleted id may log rows under that id.
      check.that(home.rowsOfThread(kept1.id).length > 0, 'no database row found for a kept session',
                 'the row check must look where Codex keeps a thread, or it proves nothing');
      const left = home.rowsOfThread(deleted.id);
      check.equal(left, [], 'database rows of the deleted session', 'a deleted conversation must not stay on disk in any Codex database');
      for (const c of [
        { session: kept1, resumable: true },
        { session: kept2, resumable: true },
        { session: deleted, resumable: false },
      ]) {
        const before = world.relayA.turns().length;
        const r = await home.codex(['exec', '--skip-git-repo-check', 'resume', c.session.id, 'and one more thing']);
        const turns = world.relayA.turns().slice(before);
        if (c.resumable) {
          check.equal(r.code, 0, `resume of the kept "${c.session.prompt}" (stderr: ${shown(r.err).slice(-600)})`,
                      'a session the manager kept must still be resumable by Codex');
          check.that(turns.length === 1 && turns[0].body.includes(c.session.prompt),
                     `resume of the kept "${c.session.prompt}": the relay did not get the earlier conversation`,
                     'a resumed session carries its history');
        } else {
          check.that(r.code !== 0 || !turns.some((t) => t.body.includes(c.session.prompt)),
                     'resume of the deleted session continued its conversation',
                     'a deleted session must be gone for Codex too');
        }
      }
    } finally {
      home.close();
      fs.rmSync(exportDir, { recursive: true, force: true });
    }
  },

  // Sessions made under relay A's provider; after a switch to relay B's provider Codex does not
  // see them, and after the manager's provider sync it finds and resumes them.
  async provider_sync(world, check) {
    const home = homeWith(world, 'relay-a');
    try {
      await home.invokeOk('apply_relay_injection');
      const made = [];
      for (const prompt of ['old session about figs', 'old session about dates']) {
        const r = await home.exec(prompt);
        if (r.code !== 0 || !r.sessionId) throw new Error(`codex exec "${prompt}" failed: ${r.err}`);
        made.push({ id: r.sessionId, prompt });
      }
      await home.switchTo('relay-b');
      const listed = async () => {
        const server = await home.appServer();
        try {
          return (await server.request('thread/list', { sourceKinds: ['exec'] })).data.map((t) => t.id).sort();
        } finally { await server.close(); }
      };
      check.equal(await listed(), [], 'threads Codex lists under the new provider before the sync',
                  'Codex filters sessions by provider; without this the story would not show what the sync does');
      await home.invokeOk('sync_providers_now', { targetProvider: RELAY_B.provider });
      check.equal(await listed(), made.map((m) => m.id).sort(), 'threads Codex lists under the new provider after the sync',
                  'the sync re-labels the old sessions so Codex finds them');
      for (const c of [
        { how: ['--last'], session: made[1], label: 'resume --last (the newest old session)' },
        { how: [made[0].id], session: made[0], label: 'resume by id of the older session' },
      ]) {
        const before = world.relayB.turns().length;
        const r = await home.codex(['exec', '--skip-git-repo-check', 'resume', ...c.how, 'continue please']);
        const turns = world.relayB.turns().slice(before);
        check.equal(r.code, 0, `${c.label} after the sync (stderr: ${shown(r.err).slice(-600)})`,
                    'an old session must be resumable under the new provider');
        check.that(turns.length === 1 && turns[0].body.includes(c.session.prompt),
                   `${c.label}: relay B did not get the turn with "${c.session.prompt}" in its history`,
                   'the resumed turn goes to the new provider and carries the old conversation');
      }
    } finally { home.close(); }
  },

  // A session whose session_meta record holds a number no double can hold ("n":1e400): Codex
  // still reads the record and lists the session by its provider, so the sync re-labels it,
  // keeping that number as written. Codex's databases are removed first, so it lists what the
  // rollout files say.
  async provider_sync_out_of_range_number(world, check) {
    const home = homeWith(world, 'relay-a');
    try {
      await home.invokeOk('apply_relay_injection');
      const r = await home.exec('old session about quinces');
      if (r.code !== 0 || !r.sessionId) throw new Error(`codex exec failed: ${r.err}`);
      const [rollout] = fs.readdirSync(path.join(home.codexHome, 'sessions'), { recursive: true })
        .filter((p) => path.basename(p).startsWith('rollout-')).map((p) => path.join(home.codexHome, 'sessions', p));
      const text = fs.readFileSync(rollout, 'utf8');
      const firstLine = text.slice(0, text.indexOf('\n'));
      if (!firstLine.includes('"type":"session_meta"')) throw new Error('the rollout does not open with its session_meta record');
      fs.writeFileSync(rollout, text.replace('"payload":{', '"payload":{"n":1e400,'));
      for (const name of fs.readdirSync(home.codexHome).filter((n) => /\.sqlite(-wal|-shm)?$/.test(n))) {
        fs.rmSync(path.join(home.codexHome, name));
      }
      const listed = async () => {
        const server = await home.appServer();
        try {
          return (await server.request('thread/list', { sourceKinds: ['exec'] })).data.map((t) => t.id);
        } finally { await server.close(); }
      };
      check.equal(await listed(), [r.sessionId], 'threads Codex lists under relay A with the number in the record',
                  'Codex reads a record holding such a number; without this the story would show nothing');
      await home.switchTo('relay-b');
      await home.invokeOk('sync_providers_now', { targetProvider: RELAY_B.provider });
      check.equal(await listed(), [r.sessionId], 'threads Codex lists under relay B after the sync',
                  'a record Codex reads is re-labelled like any other, whatever number it holds');
      const after = fs.readFileSync(rollout, 'utf8');
      check.that(after.includes('"payload":{"n":1e400,') && after.includes(`"model_provider":"${RELAY_B.provider}"`),
                 `the record after the sync: ${after.slice(0, after.indexOf('\n')).slice(0, 400)}`,
                 'only the provider changes; the number stays as written');
    } finally { home.close(); }
  },

  // A turn on a slow relay while the user switches to relay B and syncs: the sync leaves the
  // rollout Codex is writing alone, so the answer lands in it; once the turn is over the next
  // sync re-labels it, and a resume under relay B sends the history with that answer.
  async provider_sync_running_turn(world, check) {
    const home = homeWith(world, 'relay-a');
    try {
      await home.invokeOk('apply_relay_injection');
      const slow = world.relayA.holdNextTurn();
      const turn = home.exec('slow turn about plums');
      const started = await Promise.race([slow.arrived.then(() => true), turn.then(() => false)]);
      if (!started) throw new Error(`the slow turn ended before it reached relay A: ${shown((await turn).err).slice(-600)}`);
      const rollouts = () => fs.readdirSync(path.join(home.codexHome, 'sessions'), { recursive: true })
        .filter((p) => path.basename(p).startsWith('rollout-')).map((p) => path.join(home.codexHome, 'sessions', p));
      const [rollout] = rollouts();
      if (!rollout) throw new Error('Codex made no rollout file for the running turn');
      const provider = () => JSON.parse(fs.readFileSync(rollout, 'utf8').split('\n')[0]).payload.model_provider;

      await home.switchTo('relay-b');
      const during = await home.invokeOk('sync_providers_now', { targetProvider: RELAY_B.provider });
      check.equal(during.skippedLockedRolloutFiles, [rollout], 'files the sync during the turn skipped',
                  'Codex holds the rollout open for writing until the turn ends: replacing it would lose the answer');
      check.equal(provider(), RELAY_A.provider, 'the running rollout\'s provider after the first sync',
                  'a skipped file is not rewritten');
      slow.release();
      const r = await turn;
      check.equal(r.code, 0, `the slow turn (stderr: ${shown(r.err).slice(-600)})`, 'the turn completes against relay A');
      check.that(r.out.includes('answer from relay A'), `Codex printed ${JSON.stringify(r.out)}`, 'the turn got its answer');
      check.that(fs.readFileSync(rollout, 'utf8').includes('answer from relay A'),
                 'the answer is missing from the rollout', 'Codex wrote the answer into the file it held, which is still the rollout');

      const after = await home.invokeOk('sync_providers_now', { targetProvider: RELAY_B.provider });
      check.equal(after.skippedLockedRolloutFiles, [], 'files the sync after the turn skipped', 'Codex has closed the rollout');
      check.equal(provider(), RELAY_B.provider, 'the rollout\'s provider after the second sync',
                  'the next sync re-labels the file once Codex has closed it');
      check.equal(rollouts(), [rollout], 'rollout files', 'the sync keeps one file per session');

      const before = world.relayB.turns().length;
      const resumed = await home.codex(['exec', '--skip-git-repo-check', 'resume', '--last', 'and now pears']);
      const turns = world.relayB.turns().slice(before);
      check.equal(resumed.code, 0, `resume --last after the second sync (stderr: ${shown(resumed.err).slice(-600)})`,
                  'the re-labelled session is found and resumed under relay B');
      check.that(turns.length === 1 && turns[0].body.includes('slow turn about plums') && turns[0].body.includes('answer from relay A'),
                 'relay B did not get the resumed turn with the slow turn\'s prompt and answer in its history',
                 'the history Codex sends holds the answer that arrived during the sync');
    } finally { home.close(); }
  },

  // A signed-in account's connection, provisioned through the manager's commands, is written by
  // the launch of the Codex app (the Linux package's shape); the real Codex CLI then reaches the
  // cloud service's endpoint with the connection's key and the model the launch chose.
  async cloud_launch(world, check) {
    if (!fs.existsSync(fakeAppBin)) throw new Error(`the fake Codex app is missing (build the tessalo_fake_codex target): ${fakeAppBin}`);
    const home = new Home(world);
    const applications = path.join(home.home, 'Applications');
    const app = makeLinuxCodexApp(path.join(applications, 'chatgpt'));
    home.extraEnv = {
      TESSALO_DEV_SERVICE_BASE: world.cloud.origin, TESSALO_DEV_APPLICATIONS_ROOTS: applications,
      // The app stays up for the whole story; it is ended below, by its process id.
      TESSALO_FAKE_CODEX_LIFETIME_MS: '120000',
    };
    home.write('config.toml', PLAIN_CONFIG);
    try {
      await home.invokeOk('save_assistant_session', {
        session: { accessToken: CLOUD.accessToken, refreshToken: 'refresh-interop-01',
                   account: { id: CLOUD.accountId, email: 'me@example.com', displayName: 'Me', balance: 5 } },
      });
      await home.invokeOk('provision_pellory_connection', { request: { accessToken: CLOUD.accessToken } });
      const launched = await home.invokeOk('launch_macos_codex', { model: '' });
      check.equal(launched.message, 'Codex 已打开，请在 Codex 中选择模型并开始任务。', 'the launch answer',
                  'a first launch writes the connection and opens the app');
      check.equal(processesRunning(path.join(app, 'ChatGPT')).length, 1, "processes running the app's ChatGPT after the launch",
                  'the launch starts the installed app and sees it stay up');

      const written = /^model = "([^"]*)"$/m.exec(home.read('config.toml'))?.[1] ?? null;
      check.that(CLOUD.models.includes(written), `the model the launch wrote is ${JSON.stringify(written)}`,
                 "with no model asked for, the launch picks one the connection offers");
      const cloudBefore = world.cloud.requests.length;
      const r = await home.exec('turn through the cloud connection');
      check.equal(r.code, 0, `codex exec exit code (stderr: ${shown(r.err).slice(-800)})`,
                  'the turn must complete against the cloud service the launch wrote');
      const during = world.cloud.requests.slice(cloudBefore);
      const turns = during.filter((q) => q.method === 'POST' && q.path === '/api/v1/responses');
      check.equal(turns.length, 1, 'turns that reached the cloud service', "Codex must send the turn to the connection's endpoint");
      if (turns.length) {
        check.equal(turns[0].authorization, `Bearer ${CLOUD.key}`, 'Authorization header of the turn',
                    "the service must get the connection's own key, never the account's access token");
        check.equal(turns[0].model, written, 'model of the turn', 'the turn must ask for the model the launch wrote');
      }
      check.equal(during.filter((q) => q.path !== '/api/v1/responses' && q.path !== '/api/v1/models').map((q) => `${q.method} ${q.path}`), [],
                  'other calls Codex made to the cloud service', "Codex only speaks the Responses API to the connection's endpoint");
      check.equal(world.relayA.turns().length + world.relayB.turns().length, 0, 'turns that reached a relay',
                  'no relay was configured in this home');
      check.that(r.out.includes('answer from the cloud service'), `the answer printed by Codex is ${JSON.stringify(r.out)}`,
                 "Codex must have accepted the service's stream as a complete turn");
    } finally {
      for (const pid of processesRunning(path.join(app, 'ChatGPT'))) process.kill(pid, 'SIGKILL');
      home.close();
    }
  },
};

/** Relay A's provider written by hand (for a clear of a file the manager did not write). */
function relayConfigOf(world) {
  return `model_provider = "relaya"\nmodel = "model-a"\n\n[model_providers.relaya]\nname = "Relay A"\n` +
         `base_url = "${world.relayA.baseUrl}"\nexperimental_bearer_token = "sk-relay-a"\nwire_api = "responses"\n` +
         'requires_openai_auth = true\n';
}
