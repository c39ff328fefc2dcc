// Drives Debian's Chromium (never a downloaded browser) against the production console, served with
// the production Content-Security-Policy. Calls to the cloud service's host are answered by the
// service stand-in; the bridge is a recorded stand-in or the real backend (tessalo-invoke --serve).
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveConsole } from '../../../../tests/service-standin/serve-console.mjs';
import { createInvokeBridge, createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { SERVICE_ORIGIN } from '../service-host.mjs';

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(webDir, '../../..');
export const screenshotDir = join(repoDir, 'build/dev/screenshots');
export const CHROMIUM = process.env.TESSALO_CHROMIUM ?? '/usr/bin/chromium';

export async function startHarness() {
  const served = await serveConsole({ distDir: join(webDir, 'dist'), serviceOrigin: SERVICE_ORIGIN });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Playwright gives every launch a fresh temporary profile (its own --user-data-dir).
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  mkdirSync(screenshotDir, { recursive: true });
  return { served, browser, close: async () => (await browser.close(), await served.close()) };
}

/**
 * A page with the bridge installed, the service routed to the stand-in and every fault recorded.
 * `bridge: null` opens the console as a plain browser preview (no window.__TESSALO__). */
export async function openConsole(harness, { bridge = createRecordedBridge(), query = '', theme = 'light', channelGuideSeen = true, clock = false } = {}) {
  const { served, browser } = harness;
  const context = await browser.newContext({ viewport: { width: 960, height: 720 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
  // The one-time channel guide is marked seen for the stand-in's accounts unless a case asks for it.
  if (channelGuideSeen) {
    await context.addInitScript(() => {
      for (const id of ['1001', '1002']) localStorage.setItem(`pellory-assistant-channel-guide-v1:${id}`, 'seen');
    });
  }
  // A clock the case moves with `page.clock` (it runs on by itself as well).
  if (clock) await context.clock.install();
  const faults = [];
  await context.addInitScript(() => {
    window.__tessaloFaults = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__tessaloFaults.push(`CSP ${e.violatedDirective} ${e.blockedURI}`));
  });
  if (bridge) await installBridge(context, bridge);
  await routeService(context, served);
  const page = await openPage(context, served, bridge, faults, query, theme);
  return {
    page,
    context,
    bridge,
    standin: served.standin,
    async faults() {
      const inPage = await page.evaluate(() => window.__tessaloFaults ?? []).catch(() => []);
      return [...faults, ...inPage];
    },
    async close() {
      page.__unlisten?.();
      await context.close();
    },
  };
}

async function installBridge(context, bridge) {
  await context.exposeBinding('__tessaloBridgeInvoke', async (_source, name, args) => {
    try {
      return { ok: await bridge.invoke(name, args) };
    } catch (error) {
      return { err: error instanceof Error ? error.message : String(error) };
    }
  });
  await context.exposeBinding('__tessaloBridgeDialog', async (_source, options) => bridge.openDialog(options));
  await context.addInitScript(() => {
    const listeners = new Map();
    window.__tessaloEmit = (event, payload) => (listeners.get(event) || []).forEach((h) => h(payload));
    window.__TESSALO__ = {
      invoke: async (name, args) => {
        const answer = await window.__tessaloBridgeInvoke(name, args ?? {});
        if ('err' in answer) throw answer.err;
        return answer.ok;
      },
      listen: async (event, handler) => {
        listeners.set(event, [...(listeners.get(event) || []), handler]);
        return () => listeners.set(event, (listeners.get(event) || []).filter((h) => h !== handler));
      },
      openDialog: (options) => window.__tessaloBridgeDialog(options),
    };
  });
}

async function routeService(context, served) {
  await context.route(`${SERVICE_ORIGIN}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const headers = { ...request.headers() };
    delete headers.host;
    const answer = await fetch(`${served.origin}${url.pathname}${url.search}`, {
      method: request.method(),
      headers,
      body: ['GET', 'HEAD'].includes(request.method()) ? undefined : request.postDataBuffer() ?? undefined,
    });
    const responseHeaders = {};
    answer.headers.forEach((v, k) => (responseHeaders[k] = v));
    responseHeaders['access-control-allow-origin'] = served.origin;
    await route.fulfill({ status: answer.status, headers: responseHeaders, body: Buffer.from(await answer.arrayBuffer()) });
  });
}

async function openPage(context, served, bridge, faults, query, theme) {
  const page = await context.newPage();
  page.on('pageerror', (error) => faults.push(`pageerror ${error.message}`));
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() === 'error' && /Content Security Policy|Refused to/i.test(text)) faults.push(`console ${text}`);
  });
  page.__unlisten = bridge?.onEvent?.((event, payload) => page.evaluate(([e, p]) => window.__tessaloEmit(e, p), [event, payload]).catch(() => undefined));
  await page.goto(`${served.origin}/${query}`);
  if (theme === 'dark') await page.getByRole('button', { name: '切换主题' }).click();
  return page;
}

/**
 * Runs the cases one after another, each in its own scope `t`, and ends the process: 0 when every case
 * passed, 1 otherwise. A case may return a text, shown after its name (a skip reason). After every
 * case, passed or failed, the scope's teardown runs:
 *   - every console opened with `t.open` is closed, and the page errors and Content-Security-Policy
 *     violations it saw fail the case;
 *   - every real backend started with `t.realBackend` is stopped;
 *   - the service stand-in is reset (users, tokens, log, and whatever `t.configure` changed).
 * `E2E_ONLY=<text>` runs only the cases whose name contains the text.
 */
export async function runCases(cases, { only = process.env.E2E_ONLY } = {}) {
  const harness = await startHarness();
  let failed = 0;
  for (const { name, fn } of cases) {
    if (only && !name.includes(only)) continue;
    const started = Date.now();
    const t = caseScope(harness);
    let outcome;
    let error = null;
    try {
      outcome = await fn(t);
    } catch (caught) {
      error = caught;
    }
    const faults = await t.teardown();
    if (!error && faults.length) error = new Error(`page errors or policy violations:\n${faults.join('\n')}`);
    if (error) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n     ')}`);
    } else {
      console.log(`ok   ${name} (${Date.now() - started} ms)${typeof outcome === 'string' ? ` — ${outcome}` : ''}`);
    }
  }
  await harness.close();
  console.log(failed ? `e2e: ${failed} failed` : `e2e: all passed; screenshots in ${screenshotDir}`);
  process.exit(failed ? 1 : 0);
}

function caseScope(harness) {
  const origin = harness.served.origin;
  const consoles = [];
  const backends = [];
  const faults = [];
  const post = async (path, body) => (await fetch(`${origin}/__standin/${path}`, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) })).json();
  return {
    harness,
    /** Opens a console (openConsole's options); `close()` on it is optional, the teardown does it. */
    async open(options) {
      const c = await openConsole(harness, options);
      let closing = null;
      const close = c.close;
      c.close = () =>
        (closing ??= (async () => {
          faults.push(...(await c.faults()));
          await close();
        })());
      consoles.push(c);
      return c;
    },
    /** Changes the stand-in's configuration for this case (`delays`, `failures`, `catalog`, `support`, ...). */
    configure: (config) => post('config', config),
    /** Makes every access token the stand-in issued so far invalid. */
    expireTokens: () => post('expire-tokens'),
    /** Posts to one of the stand-in's control endpoints (`order`, `policy`, `add-orders`, ...). */
    control: (path, body) => post(path, body),
    /** The stand-in's request log: {method, path, query, body} of every API call. */
    async log() {
      return (await (await fetch(`${origin}/__standin/log`)).json()).log;
    },
    /** The stand-in's request counters (`refresh`, ...). */
    async counters() {
      return (await (await fetch(`${origin}/__standin/log`)).json()).counters;
    },
    /** The real backend (tessalo-invoke --serve) in a fresh HOME, served by this case's stand-in; null when not built. */
    async realBackend({ forceRecorded = [], fallback } = {}) {
      const home = mkdtempSync(join(tmpdir(), 'tessalo-e2e-'));
      const bridge = await createInvokeBridge({
        forceRecorded,
        ...(fallback ? { fallback } : {}),
        binary: join(repoDir, 'build/dev/bin/tessalo-invoke'),
        env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, CODEX_HOME: join(home, '.codex'), TESSALO_DEV_SERVICE_BASE: origin },
      });
      if (bridge) backends.push(bridge);
      return bridge;
    },
    /** Closes everything the case opened and resets the stand-in; gives the faults the consoles saw. */
    async teardown() {
      for (const c of consoles) await c.close().catch((error) => faults.push(`closing the console failed: ${error}`));
      for (const bridge of backends) bridge.close();
      await post('reset');
      return faults;
    },
  };
}

export const wait = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` every 50 ms until it holds; fails with `message` after `timeout` ms. */
export async function until(check, message, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out: ${message}`);
    await wait(50);
  }
}

export async function signIn(page, email = 'demo@pellory.test', password = 'pellory123') {
  await page.getByRole('button', { name: '登录Pellory' }).first().click();
  await page.getByLabel('邮箱').fill(email);
  await page.getByLabel('密码').fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
}

export function count(bridge, name) {
  return bridge.calls.filter((c) => c.name === name).length;
}

/**
 * Takes the screenshot `name` and fails when anything spills out of the window sideways.
 * With `clippedText`, a single-line element whose text is wider than its box (ellipsis
 * excepted) fails it too.
 */
export async function shot(page, name, { settleMs = 150, clippedText = false } = {}) {
  await page.waitForTimeout(settleMs);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
  const overflow = await page.evaluate((clipped) => {
    const bad = [];
    for (const el of document.querySelectorAll('.console-app *')) {
      const r = el.getBoundingClientRect();
      if (r.width && (r.right > window.innerWidth + 1 || r.left < -1) && !el.closest('.console-skip-link')) bad.push(el.className || el.tagName);
      if (!clipped) continue;
      const style = getComputedStyle(el);
      if (el.children.length === 0 && el.textContent.trim() && style.overflow === 'hidden' && style.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1) bad.push(`clipped ${el.className || el.tagName}`);
    }
    const ws = document.querySelector('.console-workspace');
    if (ws && ws.scrollWidth > ws.clientWidth + 1) bad.push('workspace scrolls sideways');
    return bad.slice(0, 5);
  }, clippedText);
  assert.deepEqual(overflow, [], `${name}: elements overflow the window`);
}
