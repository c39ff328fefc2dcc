// End-to-end cases of the settings and update dialog, prices and channels, recharge, chat and the
// skill guide, and the accessibility sweep (axe-core) of every view in both themes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { count, screenshotDir, shot as harnessShot, signIn, until, wait } from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/**
 * Colour pairs of the console's own palette that fall under WCAG AA for small text, listed once
 * with their ratios (foreground on background). Any other contrast problem fails the sweep.
 */
export const PALETTE_CONTRAST_EXCEPTIONS = [
  // light theme: the muted text colour on the soft surfaces, the primary and success tones on their soft fills
  { fg: '#697386', bg: '#f0f3f9', ratio: 4.29 }, // muted on the sidebar
  { fg: '#697386', bg: '#f4f6fb', ratio: 4.41 }, // muted on the page background
  { fg: '#697386', bg: '#eef1f6', ratio: 4.21 }, // muted on the neutral soft fill
  { fg: '#697386', bg: '#fff7e8', ratio: 4.48 }, // muted on the warning soft fill
  { fg: '#697386', bg: '#edf8f3', ratio: 4.39 }, // muted on the success soft fill
  { fg: '#697386', bg: '#e9edfb', ratio: 4.08 }, // muted on the primary soft fill
  { fg: '#5368bd', bg: '#e9edfb', ratio: 4.4 }, // primary on its soft fill (current navigation item)
  { fg: '#268761', bg: '#edf8f3', ratio: 4.09 }, // success on its soft fill (badges)
];

/** The toast's state: 'none', 'steady', or 'moving' while it fades in or out. */
const toastState = (page) =>
  page.evaluate(() => {
    const toast = document.querySelector('.console-toast');
    if (!toast) return 'none';
    return toast.classList.contains('console-toast-leaving') || toast.getAnimations().length > 0 ? 'moving' : 'steady';
  });

/**
 * Runs axe-core in the page (evaluated, so the page's script policy is not involved). A toast that
 * fades in or out while axe-core looks has colours between its own and the page's, which read as poor
 * contrast: its contrast counts only when it stood still throughout.
 */
export async function axeViolations(page) {
  await page.evaluate(AXE_SOURCE);
  const toastBefore = await toastState(page);
  const results = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), data: n.any[0]?.data ?? null, html: n.html.slice(0, 120) })),
    }));
  });
  const toastSteady = toastBefore === 'steady' && (await toastState(page)) === 'steady';
  const out = [];
  for (const v of results) {
    if (v.id === 'color-contrast') {
      const nodes = v.nodes.filter(
        (n) =>
          !PALETTE_CONTRAST_EXCEPTIONS.some((e) => n.data && e.fg === n.data.fgColor && e.bg === n.data.bgColor) &&
          (toastSteady || !(n.target.includes('console-toast') || n.html.includes('console-toast'))),
      );
      if (nodes.length) out.push({ ...v, nodes });
    } else out.push(v);
  }
  return out;
}

// The views' screenshots also check for clipped text.
const shot = (page, name) => harnessShot(page, name, { settleMs: 200, clippedText: true });

const focusEvent = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

async function signedIn(t, options = {}) {
  const c = await t.open(options);
  await signIn(c.page);
  await c.page.getByText('登录成功').waitFor();
  await c.page.getByText('Pellory已连接').waitFor();
  return c;
}

/** Tab and Shift+Tab a dozen times: focus never leaves the open dialog. */
async function focusStaysIn(page, dialogName) {
  const dialog = page.getByRole('dialog', { name: dialogName });
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), `focus left the dialog "${dialogName}" after ${key}`);
  }
}

const UPDATE_COMMANDS = ['check_assistant_update', 'start_assistant_update', 'cancel_assistant_update', 'snooze_assistant_update', 'assistant_update_status'];
const PRACTICE_COMMANDS = ['practice_installer_catalog', 'practice_installer_prompt', 'save_practice_installer'];

/** The real backend with the given commands pinned to the recorded stand-in; the recorded bridge alone when not built. */
async function bridgeWith(t, forceRecorded, state = {}) {
  const fallback = createRecordedBridge(state);
  const real = await t.realBackend({ forceRecorded, fallback });
  return { bridge: real ?? fallback, recorded: fallback, real: !!real };
}

export function viewCases(test) {
  test('update dialog: progress events drive it, a late event after "failed" changes nothing; settings in both themes', async (t) => {
    const available = { status: 'ok', message: '发现新版本', state: 'available', updateTicket: 'ticket-1', operationId: '', currentVersion: '0.1.42', targetVersion: '0.2.0', releaseNotes: [] };
    const { bridge, recorded } = await bridgeWith(t, UPDATE_COMMANDS, { update: available });
    const c = await t.open({ bridge });
    const { page } = c;
    const dialog = page.getByRole('dialog', { name: '发现 Pellory 助手新版本 0.2.0' });
    await dialog.waitFor();
    await dialog.getByText('为了继续使用，请立即更新助手。').waitFor();
    await focusStaysIn(page, '发现 Pellory 助手新版本 0.2.0');
    await page.keyboard.press('Escape');
    await dialog.waitFor();
    await shot(page, 'update-dialog-light');
    recorded.state.update = { ...available, state: 'downloading', operationId: 'op-1', percent: 0, totalBytes: 15_728_640 };
    recorded.state.updateRunMs = 1500;
    await dialog.getByRole('button', { name: '立即更新' }).click();
    // The answer comes when the run ends; meanwhile the events move the record.
    bridge.emit('assistant-update-progress', { operationId: 'op-1', state: 'downloading', percent: 42, totalBytes: 15_728_640, targetVersion: '0.2.0' });
    await page.getByRole('dialog', { name: '正在准备 0.2.0' }).getByText('42% · 15.0 MB').waitFor();
    await page.getByRole('dialog').getByText('正在下载更新').waitFor();
    recorded.state.update = { ...available, state: 'failed', operationId: 'op-1', releaseNotes: ['下载的更新包校验失败，请重新检查更新。'] };
    bridge.emit('assistant-update-progress', { operationId: 'op-1', state: 'failed', releaseNotes: ['下载的更新包校验失败，请重新检查更新。'] });
    await page.getByRole('dialog').waitFor({ state: 'hidden' });
    await page.getByText('下载的更新包校验失败，请重新检查更新。').waitFor();
    bridge.emit('assistant-update-progress', { operationId: 'op-1', state: 'downloading', percent: 80, totalBytes: 15_728_640 });
    await wait(1800);
    assert.equal(await page.getByRole('dialog').count(), 0, 'a late progress event revived the failed update');
    assert.equal(count(bridge, 'start_assistant_update'), 1);
    // Settings: the panel follows the record; the language choice changes nothing.
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('heading', { name: '助手版本更新' }).waitFor();
    await page.getByText('Pellory 助手 0.1.42', { exact: true }).waitFor();
    await page.getByLabel('助手语言').selectOption('en');
    await page.getByText('语言设置已保存').waitFor();
    await page.getByRole('button', { name: '深色' }).click();
    assert.equal(await page.getByRole('button', { name: '深色' }).getAttribute('aria-pressed'), 'true');
    await shot(page, 'settings-dark');
    await page.getByRole('button', { name: '明亮' }).click();
    await shot(page, 'settings-light');
  });

  test('channels: a policy answer with a lower version never rolls back the held policy', async (t) => {
    const c = await signedIn(t);
    const { page } = c;
    await page.getByRole('button', { name: '价格与通道' }).click();
    await page.getByRole('switch', { name: '智能切换' }).waitFor();
    await page.getByText('优先低价，不可用时安全切换').waitFor();
    const device = 'assistant-standin-device-0001';
    await t.control('policy', { installation_id: device, policy: { version: 4, mode: 'manual', manual_channel: 'plus' } });
    await focusEvent(page);
    await page.getByText('当前固定使用标准通道，可在下方手动选择。').waitFor();
    await t.configure({ policyAnswer: { version: 3, mode: 'auto', manual_channel: '' } });
    await focusEvent(page);
    await until(async () => (await t.log()).filter((e) => e.method === 'GET' && e.path === '/channel-policy').length >= 3, 'the third policy read');
    await wait(300);
    await page.getByText('当前固定使用标准通道，可在下方手动选择。').waitFor();
    assert.equal(await page.getByText('优先低价，不可用时安全切换').count(), 0, 'the policy rolled back to version 3');
    await shot(page, 'channels-light');
  });

  test('channels: after every fresh start and sign-in the channel controls unlock, whenever the stored sign-in and the connection check answer', async (t) => {
    // Where the connection cannot be provisioned (the local service's real backend has no
    // connection to give), the connection check is the only place the device id comes from. The
    // start's read of the stored sign-in and the sign-in itself both drop the previous account's
    // reads; a check that answered after either used to lose the device id with them, and the
    // page stayed locked ("当前固定使用未选择通道") until a reload.
    const switchOf = (page) => page.getByRole('switch', { name: '智能切换' });
    const locked = [];
    const rounds = 10;
    for (let round = 0; round < rounds; round += 1) {
      const recorded = createRecordedBridge({ failProvisions: 1000 });
      // Each round moves the stored sign-in's answer across the check's run: before it starts,
      // during it, and after it ends.
      const delays = { load_assistant_session: (round % 5) * 60, check_pellory_connection: 150 };
      const bridge = { ...recorded, invoke: async (name, args) => (await wait(delays[name] ?? 0), recorded.invoke(name, args)) };
      const c = await t.open({ bridge });
      const { page } = c;
      // Every other round also signs out and in again before the page is opened.
      for (let signIns = round % 2 === 0 ? 1 : 2; signIns > 0; signIns -= 1) {
        await signIn(page);
        await page.getByText('登录成功').waitFor();
        if (signIns > 1) {
          await page.locator('.console-account-chip').click();
          await page.getByRole('button', { name: '退出登录' }).click();
          await page.getByText('已退出账号').waitFor();
        }
      }
      await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '价格与通道' }).click();
      await switchOf(page).waitFor();
      const unlocked = await until(async () => (await switchOf(page).isEnabled()) && (await page.getByRole('button', { name: '使用此通道' }).first().isEnabled()), 'unlocked', 3000)
        .then(() => true, () => false);
      if (!unlocked) locked.push(`round ${round} (stored sign-in after ${delays.load_assistant_session} ms): ${await page.locator('.console-route-panel > p').textContent()}`);
      await c.close();
    }
    assert.deepEqual(locked, [], `rounds whose channel controls stayed locked, of ${rounds}`);
  });

  test('channels: an expired quote sends no POST and reads the quote again', async (t) => {
    const c = await signedIn(t, { clock: true });
    const { page } = c;
    await page.getByRole('button', { name: '价格与通道' }).click();
    const useFree = page.getByRole('button', { name: '使用此通道' }).first();
    await until(async () => (await useFree.count()) > 0 && (await useFree.isEnabled()), 'the channel buttons');
    const pricingReads = async () => (await t.log()).filter((e) => e.path === '/pricing').length;
    const before = await pricingReads();
    await page.clock.fastForward('11:00');
    await useFree.click();
    await until(async () => (await pricingReads()) > before, 'the quote read again');
    const posts = (await t.log()).filter((e) => e.method === 'POST' && e.path === '/channel-policy');
    assert.equal(posts.length, 0, 'an expired quote was used for a change');
  });

  test('recharge: PENDING -> COMPLETED ends the order with "充值成功，模型额度已更新"', async (t) => {
    const c = await signedIn(t, { clock: true });
    const { page } = c;
    await page.getByRole('button', { name: '额度充值' }).click();
    await page.getByRole('button', { name: '立即购买' }).first().click();
    const dialog = page.getByRole('dialog', { name: '电脑网站支付' });
    await dialog.waitFor();
    await dialog.getByText('¥29.00').waitFor();
    await shot(page, 'plans-payment-light');
    await focusStaysIn(page, '电脑网站支付');
    await t.control('order', { status: 'COMPLETED' });
    await page.clock.fastForward('00:03');
    await page.getByText('充值成功，模型额度已更新').waitFor();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.console-history').getByText('已完成').waitFor();
  });

  test('recharge: a matching pending order is continued, an unrelated one blocks buying', async (t) => {
    const c = await signedIn(t);
    const { page } = c;
    await page.getByRole('button', { name: '额度充值' }).click();
    await page.getByRole('button', { name: '立即购买' }).first().click();
    await page.getByRole('dialog', { name: '电脑网站支付' }).getByRole('button', { name: '稍后付款' }).click();
    await page.getByRole('region', { name: '待支付订单' }).waitFor();
    await page.getByRole('button', { name: '处理待支付订单' }).waitFor({ state: 'detached' }).catch(() => undefined);
    await page.locator('.console-plan-card').nth(1).getByRole('button').click();
    await page.getByText('已有其他待支付订单，请先在上方继续支付或取消订单').waitFor();
    await page.locator('.console-plan-card').first().getByRole('button', { name: '继续支付' }).click();
    await page.getByRole('dialog', { name: '电脑网站支付' }).getByRole('button', { name: '取消订单' }).click();
    await page.getByRole('dialog', { name: '确认取消订单' }).getByRole('button', { name: '确认取消' }).click();
    await page.getByText('待支付订单已取消').waitFor();
    const created = (await t.log()).filter((e) => e.method === 'POST' && e.path === '/payment/orders');
    assert.equal(created.length, 1);
  });

  test('recharge: closing the payment dialog gives focus back to the plan button that opened it', async (t) => {
    const c = await signedIn(t);
    const { page } = c;
    await page.getByRole('button', { name: '额度充值' }).click();
    const dialog = page.getByRole('dialog', { name: '电脑网站支付' });
    const planButton = page.locator('.console-plan-card').first().getByRole('button');
    const rows = [
      { how: 'Escape', close: () => page.keyboard.press('Escape') },
      { how: '关闭付款弹窗', close: () => dialog.getByRole('button', { name: '关闭付款弹窗' }).click() },
      { how: '稍后付款', close: () => dialog.getByRole('button', { name: '稍后付款' }).click() },
    ];
    for (const row of rows) {
      // The first opening creates the order (立即购买); later ones continue it (继续支付).
      await planButton.click();
      await dialog.waitFor();
      assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), `${row.how}: focus is inside the open dialog`);
      await row.close();
      await dialog.waitFor({ state: 'hidden' });
      // The plan button is disabled while closing reloads the orders; focus comes back once it is enabled.
      await until(() => planButton.evaluate((b) => b === document.activeElement), `${row.how}: focus back on the plan button`).catch(async (error) => {
        const holder = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80) ?? 'none');
        throw new Error(`${error.message}; focus is on ${holder}`);
      });
    }
    const created = (await t.log()).filter((e) => e.method === 'POST' && e.path === '/payment/orders');
    assert.equal(created.length, 1, 'the later openings continue the one order');
  });

  test('chat: stop shows the timeout text, and the resend body holds the text once', async (t) => {
    const c = await signedIn(t);
    const { page } = c;
    await t.control('policy', { installation_id: 'assistant-standin-device-0001', policy: { version: 1, mode: 'auto', manual_channel: '' } });
    await focusEvent(page);
    await page.getByRole('button', { name: '模型对话' }).click();
    await page.getByText('实际扣费以Pellory当前配置为准').waitFor();
    await page.getByText('使用设备智能切换策略').waitFor();
    await t.configure({ delays: { '/model-requests': 4000 } });
    await page.getByLabel('请求内容').fill('帮我把这周的会议记录整理成三条待办');
    await page.getByRole('button', { name: '发送' }).click();
    await page.getByText('正在生成回复…').waitFor();
    await page.getByRole('button', { name: '停止' }).click();
    await page.getByText('请求超时').waitFor();
    await page.getByText('本次请求没有收到结果，可以直接重发。').waitFor();
    await t.configure({ delays: {} });
    await page.getByRole('button', { name: '重发' }).click();
    await page.getByText('你好，我是 Pellory 的模型服务替身。').waitFor();
    const sent = (await t.log()).filter((e) => e.method === 'POST' && e.path === '/model-requests');
    const last = sent[sent.length - 1].body;
    assert.deepEqual(last.messages, [{ role: 'user', content: '帮我把这周的会议记录整理成三条待办' }]);
    assert.equal(last.channel, undefined, 'a device with a policy sends no channel');
    await shot(page, 'chat-light');
  });

  test('skill guide: a 19-entry catalogue is refused; a failed script is retried alone; a denied clipboard opens the manual copy', async (t) => {
    const list = createRecordedBridge().handlers.practice_installer_catalog;
    const short = await list();
    short.projects.pop();
    const { bridge, recorded } = await bridgeWith(t, PRACTICE_COMMANDS);
    const c = await t.open({ bridge });
    const { page } = c;
    // The visuals script fails once; later checks load only that file again.
    const requested = new Map();
    let failOnce = true;
    await c.context.route('**/tutorial-center/**', async (route) => {
      const name = new URL(route.request().url()).pathname;
      requested.set(name, (requested.get(name) ?? 0) + 1);
      if (failOnce && name.endsWith('lesson-visuals.js')) {
        failOnce = false;
        return route.abort();
      }
      return route.continue();
    });
    await signIn(page);
    await page.getByText('登录成功').waitFor();
    await page.getByRole('button', { name: 'skill技能', exact: true }).click();
    await page.getByText('教程内容暂时无法加载，请重试。').waitFor();
    recorded.state.practiceCatalog = short;
    await page.getByRole('button', { name: '重新检查', exact: true }).click();
    await page.getByText('安装包信息不完整，请重试。').waitFor();
    recorded.state.practiceCatalog = null;
    await page.getByRole('button', { name: '重新检查', exact: true }).click();
    await page.getByRole('heading', { name: 'skill技能', level: 2 }).waitFor();
    assert.equal(requested.get('/tutorial-center/assets/lesson-visuals.js'), 2);
    assert.equal(requested.size, 6);
    for (const [name, n] of requested) if (!name.endsWith('lesson-visuals.js')) assert.equal(n, 1, `${name} loaded ${n} times`);
    await page.getByLabel('搜索技能').fill('excel');
    await page.getByText('搜索结果 1 个项目').waitFor();
    await page.getByLabel('搜索技能').fill('');
    await shot(page, 'guide-light');
    // Copy: the clipboard refuses, the prompt is offered in the dialog, all of it selected.
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    });
    await page.getByRole('button', { name: '复制话术：生成图片' }).click();
    const copyDialog = page.getByRole('dialog', { name: '复制话术' });
    await copyDialog.waitFor();
    const selected = await page.evaluate(() => {
      const area = document.activeElement;
      return area instanceof HTMLTextAreaElement ? area.value.slice(area.selectionStart, area.selectionEnd) : '';
    });
    assert.ok(selected.startsWith('请安装我上传的《02 生成图片-安装包.md》'), `selected: ${selected.slice(0, 40)}`);
    await focusStaysIn(page, '复制话术');
    await copyDialog.getByRole('button', { name: '完成' }).click();
    await copyDialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '复制话术：生成图片', 'focus went back to the copy button');
    await page.getByRole('button', { name: '下载安装包：生成图片' }).click();
    await page.getByText('安装包已保存，生图技能已准备好。把安装包和复制的话术一起发给 Codex。').waitFor();
    await page.getByRole('navigation', { name: 'skill技能目录' }).getByRole('button', { name: '01 生成文案' }).click();
    await page.getByRole('heading', { name: '生成文案', level: 2 }).waitFor();
    await page.getByRole('navigation', { name: 'skill技能目录' }).getByRole('button', { name: '日常问题' }).click();
    await page.getByRole('button', { name: /合同与法律常识/ }).click();
    await page.getByText('日常问题 · 3 个参考问法').waitFor();
    await shot(page, 'guide-topic-light');
  });

  test('skill guide on the real backend: its catalogue and install request; no save without a window', async (t) => {
    const real = await t.realBackend();
    if (!real) return; // not built: the case above covers the view with the recorded bridge
    const c = await t.open({ bridge: real });
    const { page } = c;
    await signIn(page);
    await page.getByText('登录成功').waitFor();
    await page.getByRole('button', { name: 'skill技能', exact: true }).click();
    await page.getByText('单独安装技能 20 个项目').waitFor();
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    });
    await page.getByRole('button', { name: '复制话术：处理 Excel' }).click();
    const copyDialog = page.getByRole('dialog', { name: '复制话术' });
    await copyDialog.waitFor();
    const text = await copyDialog.getByLabel('待复制话术').inputValue();
    assert.ok(text.startsWith('请安装我上传的《15 处理 Excel-安装包.md》'), `copied: ${text.slice(0, 40)}`);
    await copyDialog.getByRole('button', { name: '完成' }).click();
    // tessalo-invoke has no window and so no native save dialog: the manager refuses the save.
    await page.getByRole('button', { name: '下载安装包：处理 Excel' }).click();
    await page.getByText('安装包保存未完成，请重试。').waitFor();
    for (const name of ['practice_installer_catalog', 'practice_installer_prompt', 'save_practice_installer']) {
      assert.ok(real.calls.some((call) => call.name === name), `${name} reached the manager`);
    }
  });

  test('every view in both themes: screenshots without overflow and no axe-core violations', async (t) => {
    const problems = [];
    for (const theme of ['light', 'dark']) {
      const c = await t.open({ theme, channelGuideSeen: theme === 'light' });
      const { page } = c;
      const check = async (name) => {
        for (const v of await axeViolations(page)) {
          for (const n of v.nodes) {
            const data = v.id === 'color-contrast' && n.data ? `${n.data.fgColor} on ${n.data.bgColor} = ${n.data.contrastRatio}` : '';
            problems.push(`${name}-${theme}: ${v.id} ${v.id === 'color-contrast' ? data : n.target}`);
          }
        }
      };
      await check('home-signed-out');
      // A page whose main content is a form puts focus in its first field.
      await page.getByRole('button', { name: '登录Pellory' }).first().click();
      await page.getByRole('heading', { name: '登录Pellory', level: 2 }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email', 'the sign-in form focuses its e-mail field');
      await check('login');
      await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '首页' }).click();
      await signIn(page);
      await page.getByText('登录成功').waitFor();
      if (theme === 'dark') {
        const guide = page.getByRole('dialog', { name: '分组会影响价格和响应优先级' });
        await guide.waitFor();
        await shot(page, `channel-guide-${theme}`);
        await check('channel-guide');
        await focusStaysIn(page, '分组会影响价格和响应优先级');
        await guide.getByRole('button', { name: '知道了' }).click();
        await guide.waitFor({ state: 'hidden' });
      }
      await page.getByText('Pellory已连接').waitFor();
      const views = [
        ['首页', 'home'],
        ['价格与通道', 'channels'],
        ['额度充值', 'plans'],
        ['模型支持', 'models'],
        ['模型对话', 'chat'],
        ['模型消费', 'usage'],
        ['skill技能', 'guide'],
        ['安装与修复', 'install'],
        ['帮助与反馈', 'support'],
        ['设置', 'settings'],
      ];
      for (const [label, name] of views) {
        await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: label }).click();
        await page.getByRole('heading', { name: label, level: 1 }).waitFor();
        await page.waitForTimeout(600);
        await shot(page, `view-${name}-${theme}`);
        await check(name);
        if (name === 'chat') assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '请求内容', 'the chat focuses its composer');
      }
      await c.close();
    }
    // One line per distinct problem (the same fault shows on every view).
    const distinct = [...new Set(problems.map((p) => p.replace(/^[a-z-]+-(light|dark): /, '$1: ')))];
    writeFileSync(join(screenshotDir, 'axe-problems.txt'), `${distinct.join('\n')}\n`);
    assert.deepEqual(distinct, [], `accessibility problems:\n${distinct.join('\n')}`);
  });
}
