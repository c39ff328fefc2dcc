#!/usr/bin/env node
// Runs one interop story: `node run.mjs <story>`. The story runs inside a network namespace of
// its own with only loopback up, so whatever the real Codex CLI tries, nothing leaves the
// machine. Exit codes: 0 passed, 1 failed, 77 skipped (no namespace could be made here).

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { codexBin, invokeBin, World } from './lib/harness.mjs';
import { stories } from './stories.mjs';

const SKIP = 77;
const self = fileURLToPath(import.meta.url);
const name = process.argv[2];

if (!stories[name]) {
  console.error(`unknown story "${name}"; the stories: ${Object.keys(stories).join(', ')}`);
  process.exit(2);
}

if (process.env.TESSALO_INTEROP_IN_NETNS !== '1') {
  // Outside: make the namespace and run this file again inside it.
  const probe = spawnSync('unshare', ['--net', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    console.log(`SKIPPED: the interop story "${name}" needs a network namespace of its own ` +
                `(unshare --net), which this machine does not permit: ${(probe.stderr || probe.error?.message || '').trim()}`);
    process.exit(SKIP);
  }
  const inner = spawnSync('unshare', ['--net', '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
                                      process.execPath, self, name],
                          { stdio: 'inherit', env: { ...process.env, TESSALO_INTEROP_IN_NETNS: '1' } });
  process.exit(inner.status ?? 1);
}

// Inside: refuse to run anywhere a real connection could be made.
const interfaces = Object.keys(os.networkInterfaces());
if (interfaces.some((i) => i !== 'lo')) {
  console.error(`FAILED: the namespace has interfaces beyond loopback (${interfaces.join(', ')})`);
  process.exit(1);
}
for (const [what, file] of [['the Codex CLI (run scripts/install-deps)', codexBin], ['tessalo-invoke (build the dev build)', invokeBin]]) {
  if (!fs.existsSync(file)) {
    console.error(`FAILED: ${what} is missing: ${file}`);
    process.exit(1);
  }
}

const started = Date.now();
const world = await World.start();
const failures = [];
const check = {
  /** Records a failure (and goes on) unless `ok`; `why` says what the expectation protects. */
  that(ok, what, why) { if (!ok) failures.push(`${what}\n    why: ${why}`); return ok; },
  equal(actual, expected, what, why) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    return this.that(a === e, `${what}: got ${a}, expected ${e}`, why);
  },
};
try {
  await stories[name](world, check);
} catch (e) {
  failures.push(`the story stopped: ${e.stack ?? e}`);
}
// Whatever Codex tried beyond the stand-ins ended at the sink (allowed: it proves Codex was kept
// inside); a request on a relay outside its API path means Codex went somewhere else.
for (const r of world.strayRequests()) failures.push(`a relay saw a request outside its API: ${r.method} ${r.path}`);
if (world.sink.attempts.length) {
  console.log(`the sink refused ${world.sink.attempts.length} attempt(s): ` +
              [...new Set(world.sink.attempts.map((a) => `${a.method} ${a.target}`))].join(', '));
}
await world.close();
const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (failures.length) {
  console.error(`FAILED: story "${name}" (${seconds} s)\n- ${failures.join('\n- ')}`);
  process.exit(1);
}
console.log(`passed: story "${name}" (${seconds} s)`);
process.exit(0);
