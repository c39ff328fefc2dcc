// Console benchmark: gzip -9 size of the JS and CSS the page loads until the signed-out home has
// rendered (the first view), and the time to interactive of that view in headless Chromium, paired
// with a React 19 hello page built by the same Vite (bench/hello/). Interactive is the moment the
// page dispatches "tessalo:interactive" (lib/firstView.ts): its first view has painted with its
// handlers attached. Runs alternate console and hello page.
//
// A third page is the floor of any console that React draws in the page: the hello page's script
// beside a static copy of the console's first view (bench/first-view-snapshot.mjs, written from
// web/dist on every run), so the page evaluates React and lays out the first view's text, one
// after the other, and runs none of the console's own code.
//
// With BENCH_JSON=1 the last line is one JSON object with the medians and the paired ratios
// (bench/startup-bench reads it).
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { build } from 'vite';
import { serveConsole } from '../../../../tests/service-standin/serve-console.mjs';
import { createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { SERVICE_ORIGIN } from '../service-host.mjs';
import { CHROMIUM, webDir } from '../e2e/harness.mjs';

const runs = Number(process.env.BENCH_RUNS ?? 7);
const helloDir = mkdtempSync(join(tmpdir(), 'console-bench-hello-'));
await build({
  configFile: false,
  root: join(webDir, 'bench/hello'),
  base: './',
  logLevel: 'silent',
  build: { outDir: helloDir, emptyOutDir: true, target: 'es2022', modulePreload: { polyfill: false } },
});
const floorDir = mkdtempSync(join(tmpdir(), 'console-bench-floor-'));
execFileSync(process.execPath, [join(webDir, 'bench/first-view-snapshot.mjs'), floorDir], { stdio: ['ignore', 'ignore', 'inherit'] });
{
  const scripts = readdirSync(join(helloDir, 'assets')).filter((f) => f.endsWith('.js'));
  for (const f of scripts) copyFileSync(join(helloDir, 'assets', f), join(floorDir, 'assets', f));
  const html = readFileSync(join(floorDir, 'index.html'), 'utf8')
    // The window's signal, which Chromium has no handler for; the hello script sends its own.
    .replace(/<script>requestAnimationFrame[\s\S]*?<\/script>/, '')
    .replace('</head>', scripts.map((f) => `<script type="module" crossorigin src="./assets/${f}"></script>`).join('') + '</head>')
    .replace(/<body([^>]*)>/, '<body$1><div id="hello-root" style="position:absolute;left:0;top:0"></div>');
  writeFileSync(join(floorDir, 'index.html'), html);
}
const served = await serveConsole({ distDir: join(webDir, 'dist'), serviceOrigin: SERVICE_ORIGIN });
const hello = await serveConsole({ distDir: helloDir, serviceOrigin: SERVICE_ORIGIN });
const floor = await serveConsole({ distDir: floorDir, serviceOrigin: SERVICE_ORIGIN });
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function once(origin) {
  const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
  const bridge = createRecordedBridge();
  await context.exposeBinding('__benchInvoke', async (_s, name, args) => bridge.invoke(name, args).catch(() => '{}'));
  await context.addInitScript(() => {
    window.__TESSALO__ = { invoke: (n, a) => window.__benchInvoke(n, a), listen: async () => () => {}, openDialog: async () => 'null' };
    window.addEventListener(
      'tessalo:interactive',
      () => {
        window.__interactiveAt = performance.now();
        window.__homeDrawn = document.querySelector('.console-hero .console-button-primary') !== null;
      },
      { once: true },
    );
  });
  const page = await context.newPage();
  const loaded = [];
  page.on('response', (r) => {
    const path = new URL(r.url()).pathname;
    if (/\.(js|css)$/.test(path)) loaded.push(path);
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.__interactiveAt !== undefined);
  const [tti, homeDrawn] = await page.evaluate(() => [window.__interactiveAt, window.__homeDrawn]);
  await context.close();
  return { tti, homeDrawn, loaded };
}

const consoleRuns = [];
const helloRuns = [];
const floorRuns = [];
const orders = [
  [served, hello, floor],
  [hello, floor, served],
  [floor, served, hello],
];
for (let i = 0; i < runs; i += 1) {
  for (const s of orders[i % orders.length]) (s === served ? consoleRuns : s === hello ? helloRuns : floorRuns).push(await once(s.origin));
}
await browser.close();
await served.close();
await hello.close();
await floor.close();
rmSync(helloDir, { recursive: true, force: true });
rmSync(floorDir, { recursive: true, force: true });

if (consoleRuns.some((r) => !r.homeDrawn)) {
  console.error('console-bench: the interactive signal came before the signed-out home was drawn');
  process.exit(1);
}
const first = [...new Set(consoleRuns.at(-1).loaded)];
const gz = (ext) =>
  first.filter((p) => p.endsWith(ext)).reduce((sum, p) => sum + gzipSync(readFileSync(join(webDir, 'dist', p)), { level: 9 }).length, 0);
const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const times = consoleRuns.map((r) => r.tti);
const helloTimes = helloRuns.map((r) => r.tti);
const floorTimes = floorRuns.map((r) => r.tti);
const spread = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return { min: v[0], median: median(v), max: v.at(-1) };
};
const shown = (s) => `min ${s.min.toFixed(2)}, median ${s.median.toFixed(2)}, max ${s.max.toFixed(2)}`;
const ratios = spread(times.map((t, i) => t / helloTimes[i]));
const floorRatios = spread(floorTimes.map((t, i) => t / helloTimes[i]));
console.log(`first-view files: ${first.join(', ')}`);
console.log(`first-view JS (gzip -9):  ${(gz('.js') / 1024).toFixed(1)} KB  (goal < 250 KB)`);
console.log(`first-view CSS (gzip -9): ${(gz('.css') / 1024).toFixed(1)} KB`);
console.log(
  `time to interactive, signed-out home: median ${median(times).toFixed(0)} ms, best ${Math.min(...times).toFixed(0)} ms over ${runs} runs (goal < 300 ms)`,
);
console.log(`React hello page (same Vite):          median ${median(helloTimes).toFixed(0)} ms, best ${Math.min(...helloTimes).toFixed(0)} ms`);
console.log(
  `console / hello, paired: ${shown(ratios)} (goal <= 1.3)`,
);
console.log(
  `React and the first view's markup: median ${median(floorTimes).toFixed(0)} ms; / hello, paired: ${shown(floorRatios)} (no console code: the least a console drawn by React reaches)`,
);
if (process.env.BENCH_JSON === '1') {
  console.log(
    JSON.stringify({
      console_ms: median(times),
      hello_ms: median(helloTimes),
      ratio: ratios,
      floor_ms: median(floorTimes),
      floor_ratio: floorRatios,
    }),
  );
}
