// The console's end-to-end suite. Exits non-zero when any case fails, or when a page error or a
// Content-Security-Policy violation is seen in any case (the harness's teardown checks that).
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRecordedBridge } from '../../../../tests/service-standin/bridge.mjs';
import { count, repoDir, runCases, shot, signIn, until, wait, webDir } from './harness.mjs';
import { axeViolations, viewCases } from './views.mjs';

if (!existsSync(join(webDir, 'dist/index.html'))) {
  console.error('e2e: build the console first (npm run build)');
  process.exit(1);
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('signed-out home, then the sign-in page, in both themes', async (t) => {
  for (const theme of ['light', 'dark']) {
    const c = await t.open({ theme });
    await c.page.getByRole('heading', { name: '先登录Pellory' }).waitFor();
    await c.page.getByText('等待登录').waitFor();
    await shot(c.page, `home-signed-out-${theme}`);
    await c.page.getByRole('button', { name: '登录Pellory' }).first().click();
    await c.page.getByRole('heading', { name: '登录Pellory', level: 2 }).waitFor();
    await shot(c.page, `sign-in-${theme}`);
    await c.close();
  }
});

test('the console says once that its first view is interactive, when the home is drawn', async (t) => {
  const c = await t.open();
  await c.context.addInitScript(() => {
    window.__interactive = [];
    window.addEventListener('tessalo:interactive', () =>
      window.__interactive.push(document.querySelector('.console-hero .console-button-primary') !== null),
    );
  });
  await c.page.reload();
  await c.page.waitForFunction(() => window.__interactive?.length > 0);
  await c.page.waitForTimeout(1200);
  assert.deepEqual(await c.page.evaluate(() => window.__interactive), [true]);
  await c.close();
});

test('Chinese text renders with the CJK font the install script provides, in body, headings and monospace', async (t) => {
  const c = await t.open();
  await c.page.getByRole('heading', { name: '先登录Pellory' }).waitFor();
  const r = await c.page.evaluate(async () => {
    await document.fonts.ready;
    const fontOf = (el) => getComputedStyle(el).fontFamily;
    const mono = document.createElement('span');
    mono.className = 'console-mono';
    mono.textContent = '首页';
    document.querySelector('.console-app').appendChild(mono);
    const ctx = document.createElement('canvas').getContext('2d');
    const width = (font, text) => {
      ctx.font = font;
      return ctx.measureText(text).width;
    };
    const body = getComputedStyle(document.querySelector('.console-app')).font;
    const out = {
      check: document.fonts.check('16px "Noto Sans CJK SC"', '首页'),
      checkMono: document.fonts.check('16px "Noto Sans Mono CJK SC"', '首页'),
      bodyFamily: fontOf(document.querySelector('.console-app')),
      headingFamily: fontOf(document.querySelector('h1, h2')),
      monoFamily: fontOf(mono),
      // The family before a fixed-width fallback: equal widths of a narrow Latin run mean it is absent.
      notoAlone: width('16px "Noto Sans CJK SC", monospace', 'iiii'),
      fallbackAlone: width('16px monospace', 'iiii'),
      // The console's own stack: Chinese against what the stack draws without its CJK family, four
      // boxes of a character no font has.
      chinese: width(body, '首页检查'),
      tofu: width(body.replace('"Noto Sans CJK SC",', ''), '\u{10FFFD}\u{10FFFD}\u{10FFFD}\u{10FFFD}'),
      em: parseFloat(getComputedStyle(document.querySelector('.console-app')).fontSize),
    };
    mono.remove();
    return out;
  });
  assert.equal(r.check, true, 'document.fonts.check for "Noto Sans CJK SC"');
  assert.equal(r.checkMono, true, 'document.fonts.check for "Noto Sans Mono CJK SC"');
  assert.match(r.bodyFamily, /"Noto Sans CJK SC"/);
  assert.match(r.headingFamily, /"Noto Sans CJK SC"/);
  assert.match(r.monoFamily, /"Noto Sans Mono CJK SC"/);
  assert.notEqual(r.notoAlone, r.fallbackAlone, '"Noto Sans CJK SC" is not installed');
  assert.notEqual(r.chinese, r.tofu, `Chinese is drawn as boxes (${r.chinese} vs ${r.tofu})`);
  // Full-width glyphs: one em each.
  assert.ok(Math.abs(r.chinese - 4 * r.em) < 1, `"首页检查" is ${r.chinese}px wide at ${r.em}px`);
  await shot(c.page, 'chinese-glyphs');
});

test('sign-in validation texts', async (t) => {
  const c = await t.open();
  await c.page.getByRole('button', { name: '登录Pellory' }).first().click();
  await c.page.getByLabel('邮箱').fill('demo@pellory.test');
  await c.page.getByRole('button', { name: '登录', exact: true }).click();
  await c.page.getByText('请输入密码。').waitFor();
  await c.page.getByLabel('密码').fill('wrong-password');
  await c.page.getByRole('button', { name: '登录', exact: true }).click();
  await c.page.getByText('邮箱或密码错误').waitFor();
  await c.page.getByLabel('邮箱').fill('2fa@pellory.test');
  await c.page.getByLabel('密码').fill('pellory123');
  await c.page.getByRole('button', { name: '登录', exact: true }).click();
  await c.page.getByText('当前账号启用了两步验证，请先在Pellory完成登录').waitFor();
  await c.page.getByRole('button', { name: '没有账号？立即注册' }).click();
  await c.page.getByLabel('密码').fill('12345');
  await c.page.getByRole('button', { name: '注册并登录' }).click();
  await c.page.getByText('密码至少需要 6 位。').waitFor();
  await c.page.getByLabel('邮箱').fill('slow@pellory.test');
  await c.page.getByRole('button', { name: '获取验证码' }).click();
  await c.page.getByRole('button', { name: '31 秒后重发' }).waitFor();
});

/** A description of what holds focus, for assertion messages and comparisons. */
const focusHolder = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()} "${el.getAttribute('aria-label') ?? el.textContent?.trim() ?? ''}"`;
  });

/** Fails on any axe-core violation of the page as it is now. */
async function noAxeViolations(page, name) {
  const found = (await axeViolations(page)).flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target}`));
  assert.deepEqual(found, [], `${name}: accessibility problems`);
}

test('keyboard: after a refusal focus is where the form was sent from, and the refusal is announced; a failed check focuses its field', async (t) => {
  const rows = [
    // The button is disabled while the sign-in runs, which drops its focus: it gets it back.
    { how: 'the sign-in button, pressed', send: (page) => page.getByRole('button', { name: '登录', exact: true }).press('Enter'), holder: 'button "登录"' },
    // The e-mail field is disabled while the sign-in runs as well.
    { how: 'Enter in the e-mail field', send: (page) => page.getByLabel('邮箱').press('Enter'), holder: 'input ""' },
    // The password field stays enabled and keeps focus.
    { how: 'Enter in the password field', send: (page) => page.getByLabel('密码').press('Enter'), holder: 'input ""' },
  ];
  for (const row of rows) {
    const c = await t.open();
    const { page } = c;
    await t.configure({ delays: { '/auth/login': 300 } });
    await page.getByRole('button', { name: '登录Pellory' }).first().click();
    await page.getByLabel('邮箱').fill('demo@pellory.test');
    await page.getByLabel('密码').fill('wrong-password');
    await row.send(page);
    await page.getByRole('button', { name: '正在处理…' }).waitFor();
    const alert = page.getByRole('alert').filter({ hasText: '邮箱或密码错误' });
    await alert.waitFor();
    await until(async () => (await focusHolder(page)) !== 'body', `${row.how}: focus came back into the form`, 2000).catch(async (error) => {
      throw new Error(`${error.message}; focus is on ${await focusHolder(page)}`);
    });
    assert.equal(await focusHolder(page), row.holder, `${row.how}: focus is back where the form was sent from`);
    if (row.how.startsWith('Enter in the e-mail')) assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
    if (row.how.startsWith('Enter in the password')) assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password');
    if (row.how.startsWith('the sign-in button')) {
      await shot(page, 'sign-in-refused-light');
      await noAxeViolations(page, 'sign-in refused');
    }
    await c.close();
  }
  // The form's own checks: the field named by the message takes focus and is marked invalid.
  const c = await t.open();
  const { page } = c;
  await page.getByRole('button', { name: '登录Pellory' }).first().click();
  await page.getByLabel('邮箱').fill('demo@pellory.test');
  await page.getByRole('button', { name: '登录', exact: true }).press('Enter');
  await page.getByRole('alert').filter({ hasText: '请输入密码。' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password', 'focus is on the empty password field');
  assert.equal(await page.getByLabel('密码').getAttribute('aria-invalid'), 'true');
  await noAxeViolations(page, 'sign-in check failed');
});

test('keyboard: Escape on the channel guide gives focus back to where it was, or to the page heading when that is gone', async (t) => {
  const rows = [
    // The guide opens as the sign-in lands: the sign-in button that held focus has gone with its page.
    { how: 'opened over the sign-in', before: async () => undefined, holder: 'h1 "首页"' },
    // The channels arrive late; meanwhile the user has moved to a navigation item, which is still there.
    {
      how: 'opened while a navigation item held focus',
      delays: { '/channels': 1500 },
      before: (page) => page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '模型消费' }).focus(),
      holder: 'button "模型消费"',
    },
  ];
  for (const row of rows) {
    const c = await t.open({ channelGuideSeen: false });
    const { page } = c;
    if (row.delays) await t.configure({ delays: row.delays });
    await signIn(page);
    await page.getByText('登录成功').waitFor();
    await row.before(page);
    const guide = page.getByRole('dialog', { name: '分组会影响价格和响应优先级' });
    await guide.waitFor();
    assert.ok(await guide.evaluate((d) => d.contains(document.activeElement)), `${row.how}: focus is inside the open guide`);
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'hidden' });
    assert.equal(await focusHolder(page), row.holder, `${row.how}: focus after Escape`);
    if (row.holder.startsWith('h1')) {
      await shot(page, 'channel-guide-closed-light');
      await noAxeViolations(page, 'channel guide closed');
    }
    await c.close();
  }
});

test('keyboard: Enter on a channel control disables it while its change runs; focus comes back to it, or to the page heading when it is gone', async (t) => {
  const card = (page, name) => page.locator('.console-channel-card', { hasText: name }).getByRole('button');
  const theSwitch = (page) => page.getByRole('switch', { name: '智能切换' });
  const rows = [
    // The card's button stays and now says that its channel is the chosen one.
    { how: '"使用此通道" on 标准通道', control: (page) => card(page, '标准通道'), holder: 'button "已选择"', after: (page) => card(page, '标准通道') },
    { how: '"智能切换"', control: theSwitch, holder: 'button "智能切换"', after: theSwitch },
    // The quote read after the change no longer offers the channel: its card, and the button, are gone.
    { how: '"使用此通道" on a channel the next quote drops', control: (page) => card(page, '专业通道'), holder: 'h1 "价格与通道"', drop: 'pro' },
  ];
  for (const row of rows) {
    const c = await t.open();
    const { page } = c;
    await signIn(page);
    await page.getByText('Pellory已连接').waitFor();
    await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '价格与通道' }).click();
    await until(() => theSwitch(page).isEnabled(), `${row.how}: the page unlocked`);
    await t.configure({ delays: { '/channel-policy': 400, '/pricing': 200 } });
    if (row.drop) {
      // The quotes read from now on leave the channel out (fetched from the stand-in, then trimmed).
      await page.route((url) => url.pathname.endsWith('/pricing'), async (route) => {
        const url = new URL(route.request().url());
        const answer = await fetch(`${t.harness.served.origin}${url.pathname}${url.search}`, { headers: { authorization: route.request().headers().authorization } });
        const body = await answer.json();
        body.data.channels = body.data.channels.filter((ch) => ch.code !== row.drop);
        body.data.auto_order = body.data.auto_order.filter((code) => code !== row.drop);
        await route.fulfill({ status: answer.status, contentType: 'application/json', body: JSON.stringify(body) });
      });
    }
    const control = row.control(page);
    await control.press('Enter');
    await until(() => control.isDisabled().catch(() => true), `${row.how}: the control is disabled while its change runs`, 1000);
    await until(async () => (await focusHolder(page)) !== 'body', `${row.how}: focus came back`, 4000).catch(async (error) => {
      throw new Error(`${error.message}; focus is on ${await focusHolder(page)}`);
    });
    assert.equal(await focusHolder(page), row.holder, `${row.how}: focus after the change`);
    if (row.after) assert.ok(await row.after(page).evaluate((el) => el === document.activeElement), `${row.how}: the focused control is the one that was pressed`);
    if (row.drop) assert.equal(await page.locator('.console-channel-card', { hasText: '专业通道' }).count(), 0, 'the dropped channel is gone');
    await shot(page, `channels-focus-${rows.indexOf(row) + 1}-light`);
    await noAxeViolations(page, `${row.how}, after the change`);
    await c.close();
  }
});

test('sign in, see the account, usage, models and signed-in home in both themes; sign out clears the stored session', async (t) => {
  for (const theme of ['light', 'dark']) {
    const bridge = createRecordedBridge();
    const c = await t.open({ bridge, theme });
    await signIn(c.page);
    await c.page.getByText('登录成功').waitFor();
    await c.page.getByRole('heading', { name: 'Codex 已准备好' }).waitFor();
    await c.page.getByText('Pellory已连接').waitFor();
    assert.equal(count(bridge, 'save_assistant_session'), 1);
    assert.equal(bridge.state.session?.account?.email, 'demo@pellory.test');
    await c.page.getByText('$12.5000').first().waitFor();
    await shot(c.page, `home-${theme}`);
    await c.page.locator('.console-account-chip').click();
    await c.page.getByRole('heading', { name: '当前账号' }).waitFor();
    await c.page.getByText('正常使用').waitFor();
    await c.page.getByText('11 条').waitFor();
    await shot(c.page, `account-${theme}`);
    await c.page.getByRole('button', { name: '模型消费' }).click();
    await c.page.getByText('第 1 / 3 页').waitFor();
    await c.page.getByRole('button', { name: '下一页' }).click();
    await c.page.getByText('第 2 / 3 页').waitFor();
    await shot(c.page, `usage-${theme}`);
    await c.page.getByRole('button', { name: '模型支持' }).click();
    await c.page.locator('.console-model-card', { hasText: 'gpt-5.2-codex' }).first().waitFor();
    await c.page.getByText('输出 $10.00').first().waitFor();
    await shot(c.page, `models-${theme}`);
    await c.page.locator('.console-account-chip').click();
    await c.page.getByRole('button', { name: '退出登录' }).click();
    await c.page.getByText('已退出账号').waitFor();
    await c.page.getByText('等待登录').waitFor();
    assert.equal(count(bridge, 'clear_assistant_session'), 1);
    assert.equal(bridge.state.session, null);
    await c.close();
  }
});

/** Registers `email` from the open sign-in form with the stand-in's code; the toast says it signed in. */
async function register(page, email) {
  await page.getByRole('button', { name: '没有账号？立即注册' }).click();
  await page.getByLabel('邮箱').fill(email);
  await page.getByLabel('密码').fill('secret123');
  await page.getByRole('button', { name: '获取验证码' }).click();
  await page.getByLabel('验证码').fill('123456');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '注册并登录' }).click();
  await page.getByText('注册成功，账号已自动登录').waitFor();
}

test('whatever came before it, a sign-in or registration ends with the new account read', async (t) => {
  const wrongPassword = async (page) => {
    await page.getByLabel('邮箱').fill('demo@pellory.test');
    await page.getByLabel('密码').fill('wrong-password');
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByText('邮箱或密码错误').waitFor();
  };
  const rightPassword = async (page) => {
    await page.getByLabel('密码').fill('pellory123');
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByText('登录成功').waitFor();
  };
  const rows = [
    { path: 'a wrong password, then registration', steps: [wrongPassword, (p) => register(p, 'after-miss@pellory.test')], name: 'after-miss@pellory.test', balance: '$0.0000', guide: true },
    { path: 'registration straight away', steps: [(p) => register(p, 'straight@pellory.test')], name: 'straight@pellory.test', balance: '$0.0000', guide: true },
    { path: 'a wrong password, then the right one', steps: [wrongPassword, rightPassword], name: '演示用户', balance: '$12.5000', guide: false },
  ];
  for (const row of rows) {
    const c = await t.open();
    const aborted = [];
    c.page.on('requestfailed', (r) => aborted.push(new URL(r.url()).pathname));
    await c.page.getByRole('button', { name: '登录Pellory' }).first().click();
    for (const step of row.steps) await step(c.page);
    const chip = c.page.locator('.console-account-chip');
    // The account chip reads "账户加载中" until the account read lands, and for good when it was cancelled.
    await chip.getByText(row.name).waitFor({ timeout: 5000 }).catch(() => {
      throw new Error(`${row.path}: the account never loaded; requests that failed: ${aborted.join(', ') || 'none'}`);
    });
    await chip.getByText(`模型额度 ${row.balance}`).waitFor();
    if (row.guide) {
      // A new account has not seen the channel guide; it opens when the channel list (another first read) arrives.
      const guide = c.page.getByRole('dialog', { name: '分组会影响价格和响应优先级' });
      await guide.waitFor({ timeout: 5000 });
      await guide.getByRole('button', { name: '知道了' }).click();
    }
    await c.page.getByRole('button', { name: '额度充值' }).click();
    // The plans are one of the account's first reads: an empty list here means they were dropped.
    await c.page.locator('.console-plan-card').first().waitFor({ timeout: 5000 });
    await c.close();
  }
});

test('the channel guide after sign-in closes by either button or Escape and is then not shown again; a click beside it keeps it', async (t) => {
  const rows = [
    { how: 'Escape', close: (page) => page.keyboard.press('Escape') },
    { how: '知道了', close: (page, guide) => guide.getByRole('button', { name: '知道了' }).click() },
    { how: '关闭分组说明', close: (page, guide) => guide.getByRole('button', { name: '关闭分组说明' }).click() },
  ];
  for (const row of rows) {
    const c = await t.open({ channelGuideSeen: false });
    const { page } = c;
    await signIn(page);
    const guide = page.getByRole('dialog', { name: '分组会影响价格和响应优先级' });
    await guide.waitFor();
    await page.mouse.click(5, 5); // on the backdrop, beside the dialog
    await wait(200);
    assert.ok(await guide.isVisible(), `${row.how}: a click beside the guide closed it unread`);
    await row.close(page, guide);
    await guide.waitFor({ state: 'hidden' });
    const mark = await page.evaluate(() => localStorage.getItem('pellory-assistant-channel-guide-v1:1001'));
    assert.equal(mark, 'seen', `${row.how}: closing the guide must record it as seen for the account`);
    await page.reload();
    await page.getByText('Pellory已连接').waitFor();
    await wait(500);
    assert.equal(await guide.count(), 0, `${row.how}: the guide came back after it was closed`);
    await c.close();
  }
});

test('a double click on launch sends one provision and one launch', async (t) => {
  const bridge = createRecordedBridge({ failProvisions: 1 });
  const c = await t.open({ bridge });
  await signIn(c.page);
  await c.page.getByRole('heading', { name: 'Codex 已准备好' }).waitFor();
  await until(() => count(bridge, 'provision_pellory_connection') === 1, 'background provisioning');
  await wait(250); // the failed background provisioning has settled: not connected
  await c.page.getByText('Pellory已登录').waitFor();
  const before = count(bridge, 'provision_pellory_connection');
  await c.page.getByRole('button', { name: '启动 Codex' }).dblclick();
  await c.page.getByRole('button', { name: '正在启动 Codex' }).waitFor();
  await c.page.getByText('Codex 已启动').waitFor();
  await c.page.getByRole('button', { name: '启动 Codex' }).waitFor();
  assert.equal(count(bridge, 'provision_pellory_connection') - before, 1, 'one provision');
  assert.equal(count(bridge, 'launch_macos_codex'), 1, 'one launch');
  assert.deepEqual(bridge.calls.find((x) => x.name === 'launch_macos_codex').args, { model: '' });
});

test('an account mismatch on token refresh returns to the sign-in page', async (t) => {
  const bridge = createRecordedBridge();
  const c = await t.open({ bridge });
  await signIn(c.page);
  await c.page.getByText('登录成功').waitFor();
  await c.page.getByText('Pellory已连接').waitFor();
  await t.configure({ refreshAccountId: 4242 });
  await t.expireTokens();
  await c.page.getByRole('button', { name: '模型消费' }).click();
  await c.page.getByRole('heading', { name: '登录Pellory', level: 2 }).waitFor();
  await c.page.getByText('登录状态已失效，请重新登录').first().waitFor();
  await until(() => count(bridge, 'clear_assistant_session') === 1, 'stored session cleared');
});

test('two requests that meet an expired token cause one refresh', async (t) => {
  const c = await t.open();
  await signIn(c.page);
  await c.page.getByText('Pellory已连接').waitFor();
  await wait(300);
  const before = (await t.counters()).refresh ?? 0;
  await t.expireTokens();
  await c.page.getByRole('button', { name: '首页' }).click(); // reloads account, usage and summary at once
  await c.page.getByText('$12.5000').first().waitFor();
  await wait(500);
  const after = (await t.counters()).refresh ?? 0;
  assert.equal(after - before, 1);
});

test('support shows the card from the document, and the built-in card when it is invalid, in both themes', async (t) => {
  for (const theme of ['light', 'dark']) {
    const c = await t.open({ theme, bridge: createRecordedBridge({ latestLaunch: 'crashed' }) });
    await c.page.getByRole('button', { name: '帮助与反馈' }).first().click();
    await c.page.getByRole('heading', { name: '一键检查' }).waitFor();
    await c.page.getByText('找到 1 个需要处理的问题').waitFor();
    await c.page.getByText('Codex 启动失败').waitFor();
    await shot(c.page, `support-${theme}`);
    await c.page.getByRole('button', { name: '联系客服' }).click();
    await c.page.getByRole('dialog').getByText('Pellory 客服小林').waitFor();
    await c.page.getByText('正在更新客服信息').waitFor({ state: 'hidden' });
    await shot(c.page, `support-contact-${theme}`);
    await c.page.keyboard.press('Escape');
    await c.page.getByRole('dialog').waitFor({ state: 'hidden' });
    await c.close();
  }
  await t.configure({ support: 'invalid' });
  const c = await t.open();
  await c.page.getByRole('button', { name: '帮助与反馈' }).first().click();
  await c.page.getByText('正在更新客服信息').waitFor({ state: 'hidden' }).catch(() => undefined);
  await c.page.getByRole('button', { name: '联系客服' }).click();
  await c.page.getByRole('dialog').getByText('Pellory 客服小佩').waitFor();
  await c.page.getByRole('button', { name: '我知道了' }).click();
  await t.configure({ support: 'disabled' });
  await c.page.getByRole('button', { name: '首页' }).click();
  await c.page.getByRole('button', { name: '帮助与反馈' }).first().click();
  await c.page.getByText('正在更新客服信息').waitFor({ state: 'hidden' }).catch(() => undefined);
  await c.page.waitForTimeout(300);
  await c.page.getByRole('button', { name: '联系客服' }).click();
  await c.page.waitForTimeout(300);
  assert.equal(await c.page.getByRole('dialog').count(), 0, 'a disabled card shows nothing');
});

test('a bridge event reaches the console (install progress)', async (t) => {
  const bridge = createRecordedBridge({ codexInstalled: false });
  const c = await t.open({ bridge });
  await c.page.getByRole('button', { name: '安装与修复' }).click();
  await c.page.getByText('Codex 尚未安装').waitFor();
  bridge.emit('codex-install-progress', { state: 'rechecking', percent: 99.5 });
  await c.page.getByText('正在完成最后检查').waitFor();
});

test('the bridge client round trip through the real backend: backend_version and an event', async (t) => {
  const bridge = await t.realBackend();
  if (!bridge) return 'skipped: build/dev/bin/tessalo-invoke --serve is not available';
  const c = await t.open({ bridge });
  const version = await c.page.evaluate(async () => JSON.parse(await window.__TESSALO__.invoke('backend_version', {})));
  assert.ok(version && typeof version === 'object', `backend_version answered ${JSON.stringify(version)}`);
  const caps = await c.page.evaluate(async () => JSON.parse(await window.__TESSALO__.invoke('desktop_capabilities', {})));
  assert.equal(caps.platform, 'macos');
  await c.page.getByRole('button', { name: '安装与修复' }).click();
  await c.page.getByRole('heading', { name: '安装进度' }).waitFor();
  await c.page.waitForTimeout(300);
  bridge.emit('codex-install-progress', { state: 'rechecking', percent: 42 });
  await c.page.getByText('正在完成最后检查').waitFor();
});

test('the real backend stores and clears the session (tessalo-invoke --serve)', async (t) => {
  const bridge = await t.realBackend();
  if (!bridge) return 'skipped: build/dev/bin/tessalo-invoke --serve is not available';
  const probe = await bridge.direct('load_assistant_session', {}).catch((e) => e);
  if (probe instanceof Error) return `skipped: the backend has no load_assistant_session (${probe.message})`;
  const c = await t.open({ bridge });
  await signIn(c.page);
  await c.page.getByText('登录成功').waitFor({ timeout: 10_000 });
  await c.page.getByText(/Pellory已(登录|连接)/).waitFor();
  const stored = JSON.parse(await bridge.direct('load_assistant_session', {}));
  assert.equal(stored.account?.email, 'demo@pellory.test', 'load_assistant_session gives the stored sign-in');
  await c.page.reload();
  await c.page.locator('.console-account-chip', { hasText: '演示用户' }).waitFor();
  await c.page.locator('.console-account-chip').click();
  await c.page.getByRole('button', { name: '退出登录' }).click();
  await c.page.getByText('已退出账号').waitFor();
  const cleared = JSON.parse(await bridge.direct('load_assistant_session', {}));
  assert.ok(!('accessToken' in cleared), 'sign-out cleared the stored session');
});

test('the Codex chooser asks for a folder and the backend stores the Linux package\'s install root, chosen by folder or executable', async (t) => {
  const fallback = createRecordedBridge();
  const bridge = await t.realBackend({ fallback });
  if (!bridge) return 'skipped: build/dev/bin/tessalo-invoke --serve is not available';
  const fake = join(repoDir, 'build/dev/bin/tessalo_fake_codex');
  if (!existsSync(fake)) return 'skipped: build/dev/bin/tessalo_fake_codex (a compiled stand-in for ChatGPT) is not built';
  // The package's shape: an ELF `ChatGPT` of this machine and the metadata naming the version.
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'tessalo-e2e-chatgpt-')));
  mkdirSync(join(root, 'resources'));
  writeFileSync(join(root, 'resources/linux-package-metadata.json'), JSON.stringify({ codexAppBrand: 'chatgpt', codexBuildFlavor: 'prod', version: '26.915.31945' }));
  copyFileSync(fake, join(root, 'ChatGPT'));
  chmodSync(join(root, 'ChatGPT'), 0o755);

  const c = await t.open({ bridge });
  await c.page.getByRole('button', { name: '安装与修复' }).click();
  for (const chosen of [root, join(root, 'ChatGPT')]) {
    const before = count(bridge, 'select_macos_codex');
    fallback.state.dialogAnswer = chosen;
    await c.page.getByRole('button', { name: '选择已有 Codex' }).click();
    await until(() => count(bridge, 'select_macos_codex') === before + 1, `the chooser's answer ${chosen} is sent for selection`);
    await c.page.getByText('已选择 Codex，请重新检测。').first().waitFor();
    const overview = JSON.parse(await bridge.direct('load_overview', {}));
    assert.deepEqual(overview.codex_app, { status: 'found', path: root }, `choosing ${chosen} stores the install root`);
    assert.equal(overview.codex_version, '26.915.31945');
  }
  const asked = fallback.calls.filter((call) => call.name === '<openDialog>').map((call) => call.args);
  assert.equal(asked.length, 2);
  for (const options of asked) {
    assert.equal(options.title, '选择 Codex.app', 'the title stays as written');
    assert.equal(options.directory, true, 'a folder chooser: the app is a folder');
    assert.equal(options.multiple, false);
    assert.ok(!options.filters || options.filters.length === 0, 'no extension filter that would hide the install folder');
  }
});

test('"?preview=pricing" starts on the channels page: sign-in first, then back to channels', async (t) => {
  const c = await t.open({ query: '?preview=pricing' });
  await c.page.getByRole('heading', { name: '登录Pellory', level: 2 }).waitFor();
  const search = new URL(c.page.url()).search;
  assert.equal(search, '?page=channels', 'the address was rewritten without a reload');
  await c.page.getByLabel('邮箱').fill('demo@pellory.test');
  await c.page.getByLabel('密码').fill('pellory123');
  await c.page.getByRole('button', { name: '登录', exact: true }).click();
  await c.page.getByRole('heading', { name: '价格与通道', level: 1 }).waitFor();
});

test('browser preview: launch and install answer without the backend', async (t) => {
  const c = await t.open({ bridge: null });
  await c.page.getByRole('button', { name: '安装与修复' }).click();
  await c.page.getByText('请在桌面助手中检查').waitFor();
  await c.page.getByText('仅桌面版').waitFor();
  await c.page.getByRole('button', { name: '帮助与反馈' }).first().click();
  await c.page.getByText('请打开 Pellory 助手桌面版').waitFor();
  assert.equal(await c.page.getByRole('button', { name: '上传错误日志' }).isDisabled(), true);
  await c.page.getByRole('button', { name: '首页' }).click();
  await signIn(c.page);
  await c.page.getByText('登录成功').waitFor();
  assert.ok(await c.page.evaluate(() => sessionStorage.getItem('pellory-assistant-session')), 'the preview keeps its sign-in in session storage');
  await c.page.getByRole('button', { name: '安装 Codex' }).click();
  await c.page.getByText('请在桌面助手中检查').waitFor();
});

test('the model catalogue refuses a broken document and the network notice follows the connection', async (t) => {
  await t.configure({ catalog: 'invalid' });
  const c = await t.open();
  await signIn(c.page);
  await c.page.getByText('登录成功').waitFor();
  await c.page.getByRole('button', { name: '模型支持' }).click();
  await c.page.getByText('模型列表暂时无法加载').waitFor();
  await t.configure({ catalog: 'valid' });
  await c.page.getByRole('button', { name: '重新加载' }).click();
  await c.page.locator('.console-model-card', { hasText: 'gpt-image-1' }).waitFor();
  await c.page.getByText('参考价 $0.04 / 张').waitFor();
  await c.context.setOffline(true);
  await c.page.getByText('网络连接异常').waitFor();
  await c.context.setOffline(false);
  await c.page.getByText('网络连接异常').waitFor({ state: 'hidden' });
});

test('a service outage of the account raises the notice, and refreshing clears it', async (t) => {
  const c = await t.open();
  await signIn(c.page);
  await c.page.getByText('Pellory已连接').waitFor();
  await t.configure({ failures: { '/account': { status: 503 } } });
  await c.page.getByRole('button', { name: '首页' }).click();
  await c.page.getByText('账户数据暂时无法更新').waitFor();
  await c.page.getByText('账户暂时未更新，请重新加载。').waitFor();
  await t.configure({ failures: {} });
  await c.page.getByRole('button', { name: '刷新网络' }).click();
  await c.page.getByText('数据已更新').waitFor();
  await c.page.getByText('账户数据暂时无法更新').waitFor({ state: 'hidden' });
});

viewCases(test);

await runCases(cases);
