// A stand-in of the cloud service for the console: the assistant API under "/api/v1/assistant" and
// "/assistant-api" (the dev build's base), the two static documents, and control endpoints under
// "/__standin/" that tests use to expire tokens, add delays and failures, and read the request log.
// Plain Node, no dependencies. See README.md for the accounts and the invented keys.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';

export const DEMO_EMAIL = 'demo@pellory.test';
export const DEMO_PASSWORD = 'pellory123';
export const TWO_FACTOR_EMAIL = '2fa@pellory.test';
export const VERIFY_CODE = '123456';
const API_PREFIXES = ['/api/v1/assistant', '/assistant-api'];

const CATALOG = {
  schema_version: 1,
  revision: '2026-12-01',
  updated_at: '2026-12-01T08:00:00+08:00',
  models: [
    { id: 'gpt-5.2-codex', platform: 'openai', description: '编程与长任务的首选，擅长阅读大型代码库', kind: 'chat', pricing: { currency: 'USD', unit: 'per_million_tokens', status: 'published', input: '1.25', output: '10', cache_read: '0.125' } },
    { id: 'gpt-5.2', platform: 'openai', description: '通用对话与写作，回答稳定', kind: 'chat', pricing: { currency: 'USD', unit: 'per_million_tokens', status: 'published', input: '1.25', output: '10', cache_read: null } },
    { id: 'gpt-5-mini', platform: 'openai', description: '轻量快速，适合日常问答与小改动', kind: 'chat', pricing: { currency: 'USD', unit: 'per_million_tokens', status: 'published', input: '0.25', output: '2', cache_read: '0.025' } },
    { id: 'claude-sonnet-4.5', platform: 'anthropic', description: '代码审阅与重构，解释清楚', kind: 'chat', pricing: { currency: 'USD', unit: 'per_million_tokens', status: 'pending' } },
    { id: 'gpt-image-1', platform: 'openai', description: '根据文字生成图片，适合配图与草图', kind: 'image', pricing: { currency: 'USD', unit: 'per_image', status: 'published', amount: '0.04', size: '1024x1024', quality: 'medium', note: '高清质量另计' } },
  ],
};

const SUPPORT = {
  version: 2,
  enabled: true,
  name: 'Pellory 客服小林',
  status: '在线服务',
  description: '工作日 10 分钟内回复，节假日请留言',
  phone: '400-820-6601',
  wechat: 'pellory-help',
  working_hours: '09:00 - 22:00',
  avatar_url: '',
  qr_code_url: '',
};

/** Document variants the tests switch between with POST /__standin/config {catalog, support}. */
const CATALOG_VARIANTS = {
  valid: () => ({ body: JSON.stringify(CATALOG), type: 'application/json; charset=utf-8' }),
  empty: () => ({ body: JSON.stringify({ ...CATALOG, models: [] }), type: 'application/json' }),
  invalid: () => ({ body: JSON.stringify({ ...CATALOG, updated_at: '2026-02-30T00:00:00Z' }), type: 'application/json' }),
  large: () => ({ body: JSON.stringify(CATALOG) + ' '.repeat(262_145), type: 'application/json' }),
  'wrong-type': () => ({ body: JSON.stringify(CATALOG), type: 'text/plain' }),
};
const SUPPORT_VARIANTS = {
  valid: () => JSON.stringify(SUPPORT),
  invalid: () => '{not json',
  'version-0': () => JSON.stringify({ ...SUPPORT, version: 0 }),
  disabled: () => JSON.stringify({ ...SUPPORT, enabled: false }),
  'http-qr': () => JSON.stringify({ ...SUPPORT, qr_code_url: 'http://example.com/qr.png' }),
};

const CHANNELS = [
  { code: 'free', name: '免费通道', description: '排队使用，适合体验', priority: 3, price_multiplier: 0 },
  { code: 'plus', name: '标准通道', description: '稳定快速，日常推荐', priority: 2, price_multiplier: 0.5 },
  { code: 'pro', name: '专业通道', description: '高峰期优先，响应最快', priority: 1, price_multiplier: 1 },
  { code: 'legacy', name: '旧通道', description: '控制台不展示', priority: 9, price_multiplier: 2 },
];

// GET "/models": groups of platforms of supported models. The console offers only listed openai models.
const CHAT_MODEL_GROUPS = [
  {
    group: 'standard',
    platforms: [
      {
        platform: 'openai',
        supported_models: [
          { name: 'gpt-6.1-sol', platform: 'openai', pricing: { input_price: 1.25, output_price: 10, cache_read_price: 0.125 } },
          { name: 'gpt-5.5', platform: 'openai', pricing: { input_price: 1, output_price: 8 } },
          { name: 'gpt-5.2-codex', platform: 'openai', pricing: { input_price: 1.25, output_price: 10 } },
        ],
      },
      { platform: 'anthropic', supported_models: [{ name: 'claude-sonnet-4.5', platform: 'anthropic', pricing: {} }] },
    ],
  },
];

const PLANS = [
  { id: 11, name: '入门额度包', description: '适合试用', price: 29, credit_usd: 4, features: ['长期有效'], recommended: false },
  { id: 12, name: '常用额度包', description: '大多数人的选择', price: 99, credit_usd: 14, features: ['长期有效', '赠送 5%'], recommended: true },
];

function usageItems(userId) {
  const base = Date.parse('2026-12-13T09:00:00Z');
  return Array.from({ length: 11 }, (_, i) => ({
    id: userId * 100 + (11 - i),
    model: i % 3 === 0 ? 'gpt-5.2-codex' : i % 3 === 1 ? 'gpt-5-mini' : 'gpt-5.2',
    input_tokens: 1200 * (i + 1),
    output_tokens: 340 * (i + 1),
    cache_read_tokens: i === 0 ? 999 : i === 1 ? 1_000_000 : 1500 * i,
    reasoning_effort: i % 2 ? 'medium' : null,
    actual_cost: i === 4 ? 0 : 0.0123 * (i + 1),
    created_at: new Date(base - i * 3_600_000).toISOString(),
  }));
}

export function createStandin(options = {}) {
  const state = {
    users: new Map(),
    tokens: new Map(), // access token -> user id
    refreshTokens: new Map(), // refresh token -> user id
    policies: new Map(), // installation id -> policy
    orders: [],
    codeRequests: new Map(),
    log: [],
    counters: {},
    config: { delayMs: 0, delays: {}, failures: {}, catalog: 'valid', support: 'valid', refreshAccountId: null },
  };
  let nextId = 1;

  function reset() {
    state.users.clear();
    state.tokens.clear();
    state.refreshTokens.clear();
    state.policies.clear();
    state.orders = [];
    state.codeRequests.clear();
    state.log = [];
    state.counters = {};
    state.config = { delayMs: options.delayMs ?? 0, delays: {}, failures: {}, catalog: 'valid', support: 'valid', refreshAccountId: null };
    state.users.set(1001, { id: 1001, email: DEMO_EMAIL, password: DEMO_PASSWORD, username: '演示用户', balance: 12.5 });
    state.users.set(1002, { id: 1002, email: TWO_FACTOR_EMAIL, password: DEMO_PASSWORD, username: '两步验证用户', balance: 1, requires2fa: true });
  }
  reset();

  const userJson = (u) => ({ id: u.id, email: u.email, username: u.username, balance: u.balance });

  function issue(user) {
    const access = `at-${user.id}-${nextId++}-${randomUUID().slice(0, 8)}`;
    const refresh = `rt-${user.id}-${nextId++}-${randomUUID().slice(0, 8)}`;
    state.tokens.set(access, user.id);
    state.refreshTokens.set(refresh, user.id);
    return { access_token: access, refresh_token: refresh, token_type: 'Bearer', expires_in: 3600, user: userJson(user) };
  }

  const ok = (data) => ({ status: 200, body: { code: 0, data, message: 'success' } });
  const refuse = (status, reason, message) => ({ status, body: { code: status, message, reason } });

  function authUser(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    if (!m) return null;
    const id = state.tokens.get(m[1]);
    return id === undefined ? null : state.users.get(id) ?? null;
  }

  async function api(method, path, query, body, req) {
    const count = (key) => (state.counters[key] = (state.counters[key] ?? 0) + 1);
    count(`${method} ${path}`);
    if (method === 'POST' && path === '/auth/login') {
      const user = [...state.users.values()].find((u) => u.email === String(body?.email ?? '').trim().toLowerCase());
      if (!user || user.password !== body?.password) return refuse(401, 'INVALID_CREDENTIALS', 'invalid email or password');
      if (user.requires2fa) return ok({ requires_2fa: true, temp_token: 'tmp' });
      return ok(issue(user));
    }
    if (method === 'POST' && path === '/auth/send-verify-code') {
      const email = String(body?.email ?? '').trim().toLowerCase();
      if (!email.includes('@')) return refuse(400, 'INVALID_INPUT', 'invalid request');
      state.codeRequests.set(email, Date.now());
      return ok(email.startsWith('slow') ? { countdown: 30.2 } : email.startsWith('nocount') ? {} : { countdown: 60 });
    }
    if (method === 'POST' && path === '/auth/register') {
      const email = String(body?.email ?? '').trim().toLowerCase();
      if (String(body?.verify_code ?? '') !== VERIFY_CODE) return refuse(400, 'INVALID_VERIFY_CODE', 'invalid verify code');
      if ([...state.users.values()].some((u) => u.email === email)) return refuse(409, 'EMAIL_EXISTS', '该邮箱已注册');
      const user = { id: 2000 + nextId++, email, password: String(body?.password ?? ''), username: '', balance: 0 };
      state.users.set(user.id, user);
      return ok(issue(user));
    }
    if (method === 'POST' && path === '/auth/refresh') {
      count('refresh');
      const id = state.refreshTokens.get(String(body?.refresh_token ?? ''));
      if (id === undefined) return refuse(401, 'INVALID_TOKEN', 'invalid token');
      state.refreshTokens.delete(String(body.refresh_token));
      const user = state.users.get(id);
      const answered = state.config.refreshAccountId ? { ...user, id: state.config.refreshAccountId } : user;
      const issued = issue(user);
      return ok({ ...issued, user: userJson(answered) });
    }
    const user = authUser(req);
    if (!user) return refuse(401, 'INVALID_TOKEN', 'invalid token');
    if (method === 'GET' && path === '/account') return ok(userJson(user));
    if (method === 'GET' && path === '/plans') return ok(PLANS);
    if (method === 'GET' && path === '/channels') return ok(CHANNELS);
    if (method === 'GET' && path === '/models') return ok(CHAT_MODEL_GROUPS);
    if (method === 'GET' && path === '/pricing') {
      const model = query.get('model') ?? '';
      return ok({
        schema_version: 1,
        model_id: model,
        channels: CHANNELS.slice(0, 3).map((c) => ({
          code: c.code,
          name: c.name,
          description: c.description,
          selectable: true,
          price: { display_multiplier: c.price_multiplier, input: '1.25', output: '10', cache_read: '0.125', conditions: [], price_version: 'pv-1' },
        })),
        models: [model],
        auto_order: ['free', 'plus', 'pro'],
        capabilities: { auto_switch: true },
        expires_at: new Date(Date.now() + 600_000).toISOString(),
      });
    }
    if (path === '/channel-policy') {
      const device = method === 'GET' ? query.get('installation_id') ?? '' : String(body?.installation_id ?? '');
      if (method === 'GET') return ok(state.config.policyAnswer !== undefined ? state.config.policyAnswer : (state.policies.get(device) ?? null));
      const held = state.policies.get(device);
      if (held && body?.expected_version !== held.version) return refuse(409, 'VERSION_CONFLICT', 'version conflict');
      const policy = { version: (held?.version ?? 0) + 1, mode: body?.mode === 'manual' ? 'manual' : 'auto', manual_channel: body?.channel ?? '' };
      state.policies.set(device, policy);
      return ok(policy);
    }
    if (method === 'POST' && path === '/device-policy') {
      const device = String(body?.installation_id ?? '');
      const policy = state.policies.get(device) ?? { version: 1, mode: 'auto', manual_channel: '' };
      state.policies.set(device, policy);
      return ok(policy);
    }
    if (method === 'POST' && path === '/channel') return ok({ channel: body?.channel ?? '' });
    if (method === 'GET' && path === '/usage') {
      const page = Math.max(1, Number(query.get('page') ?? 1));
      const size = Math.max(1, Math.min(100, Number(query.get('page_size') ?? 5)));
      const items = usageItems(user.id);
      // "pages" is left out on purpose: the console counts it from the total.
      return ok({ items: items.slice((page - 1) * size, page * size), total: items.length, page, page_size: size });
    }
    if (method === 'GET' && path === '/usage-prices') {
      const ids = (query.get('ids') ?? '').split(',').filter(Boolean);
      return ok(ids.map((id, i) => ({ usage_id: Number(id), channel_name: CHANNELS[i % 3].name, channel_multiplier: [0, 0.5, 1][i % 3] })));
    }
    if (method === 'GET' && path === '/usage/stats') {
      const items = usageItems(user.id);
      const sum = (k) => items.reduce((a, i) => a + i[k], 0);
      return ok({
        total_input_tokens: sum('input_tokens'),
        total_output_tokens: sum('output_tokens'),
        total_cache_read_tokens: sum('cache_read_tokens'),
        total_tokens: sum('input_tokens') + sum('output_tokens'),
        total_actual_cost: sum('actual_cost'),
      });
    }
    if (method === 'POST' && path === '/model-requests') {
      return { status: 200, bare: true, body: { id: `chatcmpl-${randomUUID()}`, object: 'chat.completion', model: body?.model, choices: [{ index: 0, message: { role: 'assistant', content: '你好，我是 Pellory 的模型服务替身。' }, finish_reason: 'stop' }], usage: { prompt_tokens: 12, completion_tokens: 16 } } };
    }
    if (path === '/payment/orders' && method === 'POST') {
      const plan = PLANS.find((p) => String(p.id) === String(body?.package_id));
      if (!plan) return refuse(400, 'PLAN_NOT_AVAILABLE', 'plan not found');
      const order = {
        id: 500 + state.orders.length,
        out_trade_no: `T${Date.now()}${state.orders.length}`,
        status: 'PENDING',
        pay_amount: plan.price,
        credit_usd: plan.credit_usd,
        pay_url: 'https://example.com/pay',
        qr_code: '',
        created_at: new Date().toISOString(),
        expires_at: new Date(Date.now() + 30 * 60_000).toISOString(),
      };
      state.orders.push(order);
      const { id, ...rest } = order;
      return ok({ order_id: id, ...rest });
    }
    if (path === '/payment/orders' && method === 'GET') {
      const status = query.get('status');
      const items = state.orders.filter((o) => !status || o.status === status);
      const page = Number(query.get('page') ?? 1);
      const size = Number(query.get('page_size') ?? 20);
      return ok({ items: items.slice((page - 1) * size, page * size), total: items.length, page, page_size: size, pages: Math.max(1, Math.ceil(items.length / size)) });
    }
    if (method === 'POST' && path === '/payment/orders/verify') {
      const order = state.orders.find((o) => o.out_trade_no === body?.out_trade_no);
      return order ? ok(order) : refuse(404, 'ORDER_NOT_FOUND', 'order not found');
    }
    let m = /^\/payment\/orders\/(\d+)\/cancel$/.exec(path);
    if (m && method === 'POST') {
      const order = state.orders.find((o) => o.id === Number(m[1]));
      if (!order) return refuse(404, 'ORDER_NOT_FOUND', 'order not found');
      if (order.status === 'PAID') return ok({ message: 'already_paid' });
      order.status = 'CANCELLED';
      return ok({ message: 'cancelled' });
    }
    m = /^\/payment\/orders\/(\d+)\/refund-request$/.exec(path);
    if (m && method === 'POST') return ok({ message: 'submitted' });
    if (method === 'GET' && path === '/subscriptions') return ok([]);
    return refuse(404, 'NOT_FOUND', 'not found');
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  function cors(req, res) {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
    res.setHeader('Vary', 'Origin');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Accept, Accept-Language, Idempotency-Key, Cache-Control');
    res.setHeader('Access-Control-Max-Age', '600');
  }

  async function readBody(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8');
    if (!text) return undefined;
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  function send(res, status, body, type = 'application/json; charset=utf-8') {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(body);
  }

  /** Answers the request when it belongs to the stand-in; gives false otherwise. */
  async function handle(req, res) {
    const url = new URL(req.url, 'http://standin.local');
    const path = url.pathname;
    const prefix = API_PREFIXES.find((p) => path === p || path.startsWith(`${p}/`));
    const isDoc = path === '/catalogs/assistant-models.json' || path === '/config/assistant-support.json';
    const isControl = path.startsWith('/__standin/');
    if (!prefix && !isDoc && !isControl) return false;
    cors(req, res);
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return true;
    }
    if (isControl) {
      const body = await readBody(req);
      if (path === '/__standin/log') send(res, 200, JSON.stringify({ log: state.log, counters: state.counters }));
      else if (path === '/__standin/reset') {
        reset();
        send(res, 200, '{}');
      } else if (path === '/__standin/config') {
        Object.assign(state.config, body ?? {});
        send(res, 200, JSON.stringify(state.config));
      } else if (path === '/__standin/order') {
        // Changes an order (the newest when no id is given): {id?, status?, expires_at?, ...}.
        const order = body?.id !== undefined ? state.orders.find((o) => o.id === body.id) : state.orders[state.orders.length - 1];
        if (order) Object.assign(order, body, { id: order.id });
        send(res, order ? 200 : 404, JSON.stringify(order ?? {}));
      } else if (path === '/__standin/add-orders') {
        // Adds finished orders for the history: {count, status}.
        for (let i = 0; i < (body?.count ?? 0); i++) {
          state.orders.push({ id: 900 + state.orders.length, out_trade_no: `H${i}`, status: body?.status ?? 'COMPLETED', pay_amount: 29, created_at: new Date(Date.parse('2026-12-01T08:00:00Z') + i * 60_000).toISOString() });
        }
        send(res, 200, JSON.stringify({ orders: state.orders.length }));
      } else if (path === '/__standin/policy') {
        state.policies.set(String(body?.installation_id ?? ''), body?.policy);
        send(res, 200, '{}');
      } else if (path === '/__standin/expire-tokens') {
        state.tokens.clear();
        send(res, 200, '{}');
      } else send(res, 404, '{}');
      return true;
    }
    const docDelay = state.config.delays[path] ?? 0;
    if (isDoc) {
      state.log.push({ method: req.method, path });
      if (docDelay) await sleep(docDelay);
      if (path.startsWith('/catalogs/')) {
        const doc = (CATALOG_VARIANTS[state.config.catalog] ?? CATALOG_VARIANTS.valid)();
        send(res, 200, doc.body, doc.type);
      } else {
        send(res, 200, (SUPPORT_VARIANTS[state.config.support] ?? SUPPORT_VARIANTS.valid)());
      }
      return true;
    }
    const apiPath = path.slice(prefix.length) || '/';
    const body = await readBody(req);
    state.log.push({ method: req.method, path: apiPath, query: url.search, auth: req.headers.authorization ?? '', body });
    const delay = state.config.delays[apiPath] ?? state.config.delayMs;
    if (delay) await sleep(delay);
    const failure = state.config.failures[apiPath];
    if (failure) {
      if (failure.raw !== undefined) send(res, failure.status ?? 200, failure.raw);
      else send(res, failure.status ?? 500, JSON.stringify({ code: failure.status ?? 500, message: failure.message ?? '', reason: failure.reason ?? '' }));
      return true;
    }
    const answer = await api(req.method, apiPath, url.searchParams, body, req);
    send(res, answer.status, JSON.stringify(answer.body));
    return true;
  }

  return { handle, state, reset };
}

/** Starts the stand-in alone on 127.0.0.1 (port 0 picks a free one). */
export function startStandin({ port = 0, host = '127.0.0.1' } = {}) {
  const standin = createStandin();
  const server = createServer((req, res) => {
    standin.handle(req, res).then(
      (handled) => {
        if (!handled) {
          res.writeHead(404);
          res.end();
        }
      },
      (error) => {
        res.writeHead(500);
        res.end(String(error));
      },
    );
  });
  return new Promise((resolve) =>
    server.listen(port, host, () => resolve({ standin, server, origin: `http://${host}:${server.address().port}`, close: () => new Promise((r) => server.close(r)) })),
  );
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const port = Number(process.env.PORT ?? 0);
  startStandin({ port }).then(({ origin }) => console.log(`service stand-in on ${origin}`));
}
