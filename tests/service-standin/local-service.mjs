// `./run.sh --local-service`: the console (dev build) with the service stand-in and a bridge
// stand-in on one localhost origin. The real backend answers through tessalo-invoke when the dev
// build has it; everything else comes from the recorded bridge.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInvokeBridge, createRecordedBridge } from './bridge.mjs';
import { serveConsole } from './serve-console.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const port = Number(process.env.PORT ?? 5317);
const recorded = createRecordedBridge({ codexInstalled: true });
const home = mkdtempSync(join(tmpdir(), 'tessalo-local-'));
const invoke = await createInvokeBridge({
  binary: join(repo, 'build/dev/bin/tessalo-invoke'),
  env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, CODEX_HOME: join(home, '.codex'), TESSALO_DEV_SERVICE_BASE: `http://127.0.0.1:${port}` },
  fallback: recorded,
  // A headless backend has no native save dialog: the recorded bridge answers the save.
  forceRecorded: ['save_practice_installer'],
});
const bridge = invoke ?? recorded;
const served = await serveConsole({ distDir: join(repo, 'apps/manager/web/dist-local'), port, bridge, serviceOrigin: '' });
console.log(`Pellory 助手控制台（本地替身）: ${served.origin}/`);
console.log(`  bridge: ${bridge.kind === 'invoke' ? 'tessalo-invoke --serve (HOME=' + home + ')' : 'recorded stand-in'}`);
console.log('  sign in with demo@pellory.test / pellory123 (register code 123456); Ctrl-C to stop');
const stop = () => {
  bridge.close();
  served.close().then(() => process.exit(0));
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
