// Writes a static copy of the console's first view for bench/startup-bench's second floor: the
// signed-out home as the production build draws it, with its markup, style sheets and fonts and
// without a line of the console's script. It is made from web/dist on every bench run, so the copy
// follows the console as it changes.
//
//   node bench/first-view-snapshot.mjs OUT_DIR
//
// The copy is taken in headless Chromium one second after the console's interactive signal (the
// moment the bench reads memory), with a desktop bridge stand-in that answers as the manager does
// in the bench: a fresh home, and an update check that fails because the bench's service address
// is a closed port (the home then shows the "check failed" notice). The only script the copy keeps
// is the floor's signal: after its first frame it posts "interactive" to the floor program's
// message handler.
import { chromium } from 'playwright-core';
import { cpSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { serveConsole } from '../../../../tests/service-standin/serve-console.mjs';
import { createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { SERVICE_ORIGIN } from '../service-host.mjs';
import { CHROMIUM, webDir } from '../e2e/harness.mjs';

const SETTLE_MS = 1000;
// The manager's window size (its shell's default, which the floor program uses as well).
const VIEWPORT = { width: 960, height: 820 };
const SIGNAL =
  "<script>requestAnimationFrame(function () { setTimeout(function () { window.webkit.messageHandlers.floor.postMessage('interactive'); }, 0); });</script>";

const out = process.argv[2];
if (!out) {
  console.error('usage: node bench/first-view-snapshot.mjs OUT_DIR');
  process.exit(2);
}
const dist = join(webDir, 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error('first-view-snapshot: build the console first (npm run build)');
  process.exit(1);
}

const served = await serveConsole({ distDir: dist, serviceOrigin: SERVICE_ORIGIN });
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let html;
try {
  const context = await browser.newContext({ viewport: VIEWPORT, locale: 'zh-CN' });
  const bridge = createRecordedBridge({
    codexInstalled: false,
    update: { status: 'ok', message: '', state: 'check_failed', currentVersion: '0.0.0', targetVersion: '', releaseNotes: [] },
  });
  await context.exposeBinding('__snapshotInvoke', async (_s, name, args) => bridge.invoke(name, args));
  await context.addInitScript(() => {
    window.__TESSALO__ = { invoke: (n, a) => window.__snapshotInvoke(n, a ?? {}), listen: async () => () => {}, openDialog: async () => 'null' };
    window.addEventListener('tessalo:interactive', () => (window.__interactive = true), { once: true });
  });
  const page = await context.newPage();
  await page.goto(`${served.origin}/`);
  await page.waitForFunction(() => window.__interactive === true);
  await page.waitForTimeout(SETTLE_MS);
  html = await page.evaluate(() => {
    const doc = document.documentElement.cloneNode(true);
    // The console's code goes; its style sheets (the link the application module added) stay.
    for (const el of doc.querySelectorAll('script, link[rel="modulepreload"], link[rel="preload"]')) el.remove();
    if (!doc.querySelector('link[rel="stylesheet"]')) throw new Error('the first view has no style sheet link');
    // Addresses relative to the copy's own folder, which holds the same assets.
    for (const link of doc.querySelectorAll('link[rel="stylesheet"]')) {
      link.removeAttribute('crossorigin');
      link.setAttribute('href', `.${new URL(link.href).pathname}`);
    }
    return `<!doctype html>\n${doc.outerHTML}`;
  });
  await context.close();
} finally {
  await browser.close();
  await served.close();
}

mkdirSync(join(out, 'assets'), { recursive: true });
// Style sheets, fonts and images; the scripts stay behind.
for (const name of readdirSync(join(dist, 'assets'))) {
  if (!name.endsWith('.js')) cpSync(join(dist, 'assets', name), join(out, 'assets', name));
}
writeFileSync(join(out, 'index.html'), html.replace('</body>', `${SIGNAL}</body>`));
console.log(`first-view-snapshot: ${join(out, 'index.html')} (${html.length} bytes)`);
