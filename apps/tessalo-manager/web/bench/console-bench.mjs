// Console benchmark: gzip -9 size of the JS and CSS the page loads until the signed-out home has
// rendered (the first view), and the time to interactive of that view in headless Chromium.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { serveConsole } from '../../../../tests/service-standin/serve-console.mjs';
import { createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { SERVICE_ORIGIN } from '../service-host.mjs';
import { CHROMIUM, webDir } from '../e2e/harness.mjs';

const runs = Number(process.env.BENCH_RUNS ?? 7);
const served = await serveConsole({ distDir: join(webDir, 'dist'), serviceOrigin: SERVICE_ORIGIN });
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function once() {
  const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
  const bridge = createRecordedBridge();
  await context.exposeBinding('__benchInvoke', async (_s, name, args) => bridge.invoke(name, args).catch(() => '{}'));
  await context.addInitScript(() => {
    window.__TESSALO__ = { invoke: (n, a) => window.__benchInvoke(n, a), listen: async () => () => {}, openDialog: async () => 'null' };
    // Interactive: the signed-out home's primary button is in the page and the main thread is free.
    const watch = () => {
      if (document.querySelector('.console-hero .console-button-primary')) {
        setTimeout(() => (window.__interactiveAt = performance.now()), 0);
      } else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  const page = await context.newPage();
  const loaded = [];
  page.on('response', (r) => {
    const path = new URL(r.url()).pathname;
    if (/\.(js|css)$/.test(path)) loaded.push(path);
  });
  await page.goto(`${served.origin}/`);
  await page.waitForFunction(() => window.__interactiveAt !== undefined);
  const tti = await page.evaluate(() => window.__interactiveAt);
  await context.close();
  return { tti, loaded };
}

const results = [];
for (let i = 0; i < runs; i += 1) results.push(await once());
await browser.close();
await served.close();

const first = [...new Set(results.at(-1).loaded)];
const gz = (ext) =>
  first.filter((p) => p.endsWith(ext)).reduce((sum, p) => sum + gzipSync(readFileSync(join(webDir, 'dist', p)), { level: 9 }).length, 0);
const times = results.map((r) => r.tti).sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`first-view files: ${first.join(', ')}`);
console.log(`first-view JS (gzip -9):  ${(gz('.js') / 1024).toFixed(1)} KB  (goal < 250 KB)`);
console.log(`first-view CSS (gzip -9): ${(gz('.css') / 1024).toFixed(1)} KB`);
console.log(`time to interactive, signed-out home: median ${median.toFixed(0)} ms, best ${times[0].toFixed(0)} ms over ${runs} runs (goal < 300 ms)`);
