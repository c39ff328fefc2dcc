// The one client of the cloud service's assistant API.
import { type ChatModelEntry, chatModelsFromAnswer } from './chat';
import { AssistantApiError, RequestFailure, abortError, isAbortError, mapServiceMessage } from './errors';
import { NETWORK_ERROR_EVENT, REQUEST_STATE_EVENT, type RequestState, requestSource } from './requestState';
import {
  type AssistantAccount,
  type AssistantSession,
  type CreditPlan,
  type JsonObject,
  type ServiceChannel,
  type UsagePage,
  type UsageRecord,
  type UsageSummary,
  asObject,
  isObject,
  num,
  text,
} from './types';

export type AuthenticatedRequestHook = <T>(token: string, action: (token: string) => Promise<T>) => Promise<T>;

export interface AssistantApiClientOptions {
  baseUrl: string;
  fetch?: typeof fetch;
  /** Aborted by the owner to stop every request at once (page teardown). */
  networkErrorSignal?: AbortSignal;
  onRequestState?: (state: RequestState) => void;
  readTimeoutMs?: number;
  scheduleTimeout?: (callback: () => void, ms: number) => () => void;
}

interface RequestSpec {
  method: 'GET' | 'POST';
  path: string;
  query?: [string, string | number][];
  body?: unknown;
  /** Send the body as plain text without the JSON content type. */
  plainBody?: boolean;
  token?: string;
  signal?: AbortSignal;
  silent?: boolean;
  limit?: boolean;
  headers?: Record<string, string>;
}

const DEFAULT_TIMEOUT_MS = 30_000;

function defaultSchedule(callback: () => void, ms: number): () => void {
  const id = setTimeout(callback, ms);
  return () => clearTimeout(id);
}

function defaultReporter(state: RequestState): void {
  if (!state.source || typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(REQUEST_STATE_EVENT, { detail: state }));
}

export function accountFromUser(user: unknown): AssistantAccount {
  const u = asObject(user);
  const email = text(u.email);
  const username = text(u.username).trim();
  const id = u.id === undefined || u.id === null ? '' : String(u.id);
  return { id, email, displayName: username || email, balance: num(u.balance) };
}

function sessionFrom(data: unknown): AssistantSession {
  const d = asObject(data);
  if (typeof d.access_token !== 'string' || !d.access_token || !isObject(d.user)) {
    throw new RequestFailure('登录成功但未返回完整账号信息', 'data');
  }
  return { accessToken: d.access_token, refreshToken: text(d.refresh_token), account: accountFromUser(d.user) };
}

function usageRecord(item: JsonObject, prices: Map<string, JsonObject>): UsageRecord {
  const id = item.id === undefined || item.id === null ? '' : String(item.id);
  const price = prices.get(id);
  const inputTokens = num(item.input_tokens);
  const outputTokens = num(item.output_tokens);
  const cacheReadTokens = num(item.cache_read_tokens);
  const record: UsageRecord = {
    id,
    model: text(item.model),
    inputTokens,
    outputTokens,
    cacheReadTokens,
    reasoningEffort: typeof item.reasoning_effort === 'string' ? item.reasoning_effort : null,
    totalTokens: inputTokens + outputTokens + cacheReadTokens,
    amount: num(item.actual_cost),
    createdAt: text(item.created_at),
  };
  if (price) {
    if (typeof price.channel_name === 'string') record.channelName = price.channel_name;
    if (typeof price.channel_multiplier === 'number') record.channelMultiplier = price.channel_multiplier;
  }
  return record;
}

export class AssistantApiClient {
  private readonly baseUrl: string;
  private readonly fetchFn: typeof fetch;
  private readonly networkSignal?: AbortSignal;
  private readonly report: (state: RequestState) => void;
  private readonly timeoutMs: number;
  private readonly schedule: (callback: () => void, ms: number) => () => void;
  private scope = 0;
  private scopeKey = '';
  private nextRequestId = 0;
  private authHook: AuthenticatedRequestHook | null = null;

  constructor(options: AssistantApiClientOptions) {
    this.baseUrl = options.baseUrl.replace(/\/$/, '');
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
    this.networkSignal = options.networkErrorSignal;
    this.report = options.onRequestState ?? defaultReporter;
    const t = options.readTimeoutMs;
    this.timeoutMs = typeof t === 'number' && Number.isFinite(t) && t > 0 ? t : DEFAULT_TIMEOUT_MS;
    this.schedule = options.scheduleTimeout ?? defaultSchedule;
  }

  setRequestScope(accountKey: string): number {
    if (accountKey !== this.scopeKey) {
      this.scopeKey = accountKey;
      this.scope += 1;
    }
    return this.scope;
  }

  getRequestScope(): number {
    return this.scope;
  }

  setAuthenticatedRequest(hook: AuthenticatedRequestHook | null): void {
    this.authHook = hook;
  }

  // ---- layers of one request: tracking, time limit, authentication, exchange ----

  private async tracked<T>(spec: RequestSpec, run: () => Promise<T>): Promise<T> {
    const scope = this.scope;
    const requestId = ++this.nextRequestId;
    const source = requestSource(spec.path);
    const emit = (phase: RequestState['phase'], failure?: RequestState['failure']) => {
      if (spec.silent || scope !== this.scope) return;
      const state: RequestState = { scope, requestId, source, phase };
      if (failure) state.failure = failure;
      this.report(state);
    };
    emit('pending');
    try {
      const result = await run();
      if (spec.signal?.aborted) throw abortError();
      emit('ready');
      return result;
    } catch (error) {
      if (spec.signal?.aborted || isAbortError(error)) {
        emit('cancelled');
      } else {
        const kind = error instanceof RequestFailure ? error.failure : error instanceof AssistantApiError ? 'service' : 'data';
        emit('failed', kind);
        if ((kind === 'network' || kind === 'timeout') && !spec.silent && typeof window !== 'undefined') {
          window.dispatchEvent(new CustomEvent(NETWORK_ERROR_EVENT, { detail: { source, failure: kind } }));
        }
      }
      throw error;
    }
  }

  private async limited<T>(spec: RequestSpec, run: (signal: AbortSignal | undefined) => Promise<T>): Promise<T> {
    if (!spec.limit) return run(spec.signal);
    if (spec.signal?.aborted) throw abortError();
    const controller = new AbortController();
    let timedOut = false;
    let settle: ((error: Error) => void) | null = null;
    const stop = new Promise<never>((_, reject) => {
      settle = reject;
    });
    const onAbort = () => {
      controller.abort();
      settle?.(abortError());
    };
    spec.signal?.addEventListener('abort', onAbort, { once: true });
    const cancelTimer = this.schedule(() => {
      timedOut = true;
      controller.abort();
      settle?.(new RequestFailure('请求超时，请稍后重试', 'timeout'));
    }, this.timeoutMs);
    try {
      return await Promise.race([run(controller.signal), stop]);
    } catch (error) {
      if (timedOut) throw new RequestFailure('请求超时，请稍后重试', 'timeout');
      throw error;
    } finally {
      cancelTimer();
      spec.signal?.removeEventListener('abort', onAbort);
    }
  }

  private authenticated<T>(spec: RequestSpec, callerSignal: AbortSignal | undefined, send: (token: string | undefined) => Promise<T>): Promise<T> {
    const token = spec.token;
    if (token === undefined || !this.authHook) return send(token);
    return this.authHook(token, async (useToken) => {
      if (callerSignal?.aborted || spec.signal?.aborted) throw abortError();
      return send(useToken);
    });
  }

  private url(spec: RequestSpec): string {
    let url = this.baseUrl + spec.path;
    if (spec.query && spec.query.length) {
      url += '?' + spec.query.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join('&');
    }
    return url;
  }

  private async send(spec: RequestSpec, token: string | undefined, signal: AbortSignal | undefined): Promise<Response> {
    const headers: Record<string, string> = { Accept: 'application/json', 'Accept-Language': 'zh-CN', ...spec.headers };
    if (token !== undefined) headers.Authorization = `Bearer ${token}`;
    let body: string | undefined;
    if (spec.body !== undefined) {
      body = JSON.stringify(spec.body);
      if (!spec.plainBody && !('Content-Type' in headers)) headers['Content-Type'] = 'application/json';
    }
    const signals = [signal, this.networkSignal].filter((s): s is AbortSignal => !!s);
    const init: RequestInit = { method: spec.method, headers, body };
    if (signals.length === 1) init.signal = signals[0];
    else if (signals.length > 1) init.signal = AbortSignal.any(signals);
    return this.fetchFn(this.url(spec), init);
  }

  private async exchange(spec: RequestSpec, token: string | undefined, signal: AbortSignal | undefined): Promise<unknown> {
    const aborted = () => !!(signal?.aborted || spec.signal?.aborted);
    let response: Response;
    try {
      response = await this.send(spec, token, signal);
    } catch (error) {
      if (aborted() || isAbortError(error)) throw abortError();
      throw new RequestFailure('无法连接服务，请检查网络后重试', 'network');
    }
    const ok = response.status >= 200 && response.status < 300;
    let body: unknown;
    try {
      body = JSON.parse(await response.text());
    } catch (error) {
      if (aborted() || isAbortError(error)) throw abortError();
      if (ok) throw new RequestFailure('后台返回了无法识别的数据', 'data');
      throw new AssistantApiError(mapServiceMessage('', '', response.status), response.status, '');
    }
    if (!isObject(body)) throw new RequestFailure('后台返回了无法识别的数据', 'data');
    if (!ok || body.code !== 0 || !('data' in body)) {
      const reason = text(body.reason);
      throw new AssistantApiError(mapServiceMessage(body.message, reason, response.status), response.status, reason);
    }
    return body.data;
  }

  private request(spec: RequestSpec): Promise<unknown> {
    return this.tracked(spec, () =>
      this.limited(spec, (signal) => this.authenticated(spec, signal, (token) => this.exchange(spec, token, signal))),
    );
  }

  // ---- sign-in ----

  async login(email: string, password: string): Promise<AssistantSession> {
    const data = asObject(await this.request({ method: 'POST', path: '/auth/login', body: { email: email.trim(), password } }));
    if (data.requires_2fa === true) {
      throw new AssistantApiError('当前账号启用了两步验证，请先在Pellory完成登录', 200, '');
    }
    return sessionFrom(data);
  }

  async register(email: string, password: string, code: string): Promise<AssistantSession> {
    const data = await this.request({
      method: 'POST',
      path: '/auth/register',
      body: { email: email.trim(), password, verify_code: code.trim() },
    });
    return sessionFrom(data);
  }

  async sendVerifyCode(email: string): Promise<number> {
    const data = asObject(await this.request({ method: 'POST', path: '/auth/send-verify-code', body: { email: email.trim() } }));
    return 'countdown' in data ? (data.countdown as number) : 60;
  }

  async refresh(refreshToken: string, account: AssistantAccount): Promise<AssistantSession> {
    const data = asObject(
      await this.request({ method: 'POST', path: '/auth/refresh', body: { refresh_token: refreshToken }, limit: true }),
    );
    const accessToken = text(data.access_token);
    if (!accessToken.trim()) throw new RequestFailure('登录续期未返回有效信息，请重试', 'data');
    return {
      accessToken,
      refreshToken: text(data.refresh_token) || refreshToken,
      account: isObject(data.user) ? accountFromUser(data.user) : account,
    };
  }

  // ---- account surfaces ----

  async account(token: string, signal?: AbortSignal): Promise<AssistantAccount> {
    return accountFromUser(await this.request({ method: 'GET', path: '/account', token, signal, limit: true }));
  }

  async plans(token: string, signal?: AbortSignal): Promise<CreditPlan[]> {
    const data = await this.request({ method: 'GET', path: '/plans', token, signal, limit: true });
    const list = Array.isArray(data) ? data : [];
    return list.filter(isObject).map((p) => ({
      id: p.id === undefined || p.id === null ? '' : String(p.id),
      name: text(p.name),
      description: text(p.description),
      price: num(p.price),
      creditUsd: num(p.credit_usd),
      features: Array.isArray(p.features) ? p.features.filter((f): f is string => typeof f === 'string') : [],
      recommended: p.recommended === true,
    }));
  }

  async channels(token: string, signal?: AbortSignal): Promise<ServiceChannel[]> {
    const data = await this.request({ method: 'GET', path: '/channels', token, signal, limit: true });
    const list = Array.isArray(data) ? data : [];
    return list
      .filter(isObject)
      .filter((c) => c.code === 'free' || c.code === 'plus' || c.code === 'pro')
      .map((c) => ({
        code: c.code as ServiceChannel['code'],
        name: text(c.name),
        description: text(c.description),
        priority: num(c.priority),
        priceMultiplier: num(c.price_multiplier, Number.NaN),
      }));
  }

  async models(token: string, silent = false, signal?: AbortSignal): Promise<ChatModelEntry[]> {
    return chatModelsFromAnswer(await this.request({ method: 'GET', path: '/models', token, signal, silent, limit: true }));
  }

  async pricing(token: string, model: string, signal?: AbortSignal): Promise<JsonObject> {
    const data = asObject(await this.request({ method: 'GET', path: '/pricing', query: [['model', model]], token, signal, limit: true }));
    if (data.schema_version !== 1 || !Array.isArray(data.channels) || !Array.isArray(data.models) || !Array.isArray(data.auto_order)) {
      throw new RequestFailure('价格目录暂不可用', 'data');
    }
    return data;
  }

  async channelPolicy(token: string, installationId: string, signal?: AbortSignal): Promise<JsonObject | null> {
    const data = await this.request({
      method: 'GET',
      path: '/channel-policy',
      query: [['installation_id', installationId]],
      token,
      signal,
      limit: true,
    });
    return isObject(data) ? data : null;
  }

  async saveChannelPolicy(token: string, body: JsonObject): Promise<JsonObject> {
    return asObject(await this.request({ method: 'POST', path: '/channel-policy', body, token }));
  }

  async initializeDevicePolicy(token: string, installationId: string, signal?: AbortSignal): Promise<JsonObject> {
    return asObject(
      await this.request({ method: 'POST', path: '/device-policy', body: { installation_id: installationId }, plainBody: true, token, signal }),
    );
  }

  async modelRequest(
    token: string,
    installationId: string,
    model: string,
    channel: string | null,
    input: string | { role: string; content: string }[],
    signal?: AbortSignal,
  ): Promise<unknown> {
    const messages = (typeof input === 'string' ? [{ role: 'user', content: input }] : input)
      .map((m) => ({ role: m.role, content: m.content.trim() }))
      .filter((m) => m.content !== '');
    if (!installationId.trim() || !model.trim() || messages.length === 0) {
      throw new RequestFailure('模型、设备标识和请求内容不能为空', 'data');
    }
    const body: JsonObject = { installation_id: installationId.trim(), model: model.trim() };
    if (channel) body.channel = channel;
    body.stream = false;
    body.messages = messages;
    const spec: RequestSpec = {
      method: 'POST',
      path: '/model-requests',
      body,
      token,
      signal,
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': crypto.randomUUID() },
    };
    return this.tracked(spec, () =>
      this.authenticated(spec, signal, async (useToken) => {
        let response: Response;
        try {
          response = await this.send(spec, useToken, signal);
        } catch (error) {
          if (signal?.aborted || isAbortError(error)) throw abortError();
          throw new RequestFailure('无法连接模型服务，请检查网络后重试', 'network');
        }
        const raw = await response.text();
        if (response.status < 200 || response.status >= 300) {
          let parsed: JsonObject = {};
          try {
            parsed = asObject(JSON.parse(raw));
          } catch {
            parsed = {};
          }
          const reason = text(parsed.reason);
          const message = response.status === 404 ? '模型对话服务暂不可用，请稍后再试' : mapServiceMessage(parsed.message, reason, response.status);
          throw new AssistantApiError(message, response.status, reason);
        }
        try {
          return JSON.parse(raw) as unknown;
        } catch {
          throw new RequestFailure('模型服务返回了无法识别的数据', 'data');
        }
      }),
    );
  }

  async usage(token: string, page: unknown, pageSize: unknown, signal?: AbortSignal): Promise<UsagePage> {
    const askedPage = typeof page === 'number' && Number.isFinite(page) ? Math.max(1, Math.trunc(page)) : 1;
    const askedSize = typeof pageSize === 'number' && Number.isFinite(pageSize) ? Math.min(100, Math.max(1, Math.trunc(pageSize))) : 5;
    const data = asObject(
      await this.request({ method: 'GET', path: '/usage', query: [['page', askedPage], ['page_size', askedSize]], token, signal, limit: true }),
    );
    const items = (Array.isArray(data.items) ? data.items : []).filter(isObject);
    const prices = new Map<string, JsonObject>();
    if (items.length) {
      try {
        const ids = items.map((i) => (i.id === undefined || i.id === null ? '' : String(i.id))).join(',');
        const answer = await this.request({ method: 'GET', path: '/usage-prices', query: [['ids', ids]], token, signal, silent: true, limit: true });
        if (Array.isArray(answer)) {
          for (const entry of answer.filter(isObject)) {
            if (entry.usage_id !== undefined && entry.usage_id !== null) prices.set(String(entry.usage_id), entry);
          }
        }
      } catch (error) {
        if (signal?.aborted || isAbortError(error)) throw error;
        // without prices the channel columns stay empty
      }
    }
    const total = num(data.total);
    const size = typeof data.page_size === 'number' ? data.page_size : askedSize;
    return {
      items: items.map((i) => usageRecord(i, prices)),
      total,
      page: typeof data.page === 'number' ? data.page : askedPage,
      pageSize: size,
      pages: typeof data.pages === 'number' ? data.pages : Math.max(1, Math.ceil(total / size)),
    };
  }

  async usageSummary(token: string, signal?: AbortSignal): Promise<UsageSummary> {
    const d = asObject(await this.request({ method: 'GET', path: '/usage/stats', token, signal, limit: true }));
    const inputTokens = num(d.total_input_tokens);
    const outputTokens = num(d.total_output_tokens);
    return {
      inputTokens,
      outputTokens,
      cacheReadTokens: num(d.total_cache_read_tokens),
      totalTokens: typeof d.total_tokens === 'number' ? d.total_tokens : inputTokens + outputTokens,
      amount: num(d.total_actual_cost),
    };
  }

  // ---- payment (the recharge pages own how these are shown) ----

  async createBalanceOrder(token: string, planId: string): Promise<JsonObject> {
    if (!planId.trim()) throw new RequestFailure('请选择有效的模型额度包', 'data');
    return asObject(
      await this.request({ method: 'POST', path: '/payment/orders', body: { package_id: planId.trim(), payment_type: 'alipay' }, token }),
    );
  }

  async balanceOrders(token: string, status?: string): Promise<JsonObject[]> {
    const query: [string, string | number][] = [['order_type', 'balance']];
    if (status) query.push(['status', status]);
    query.push(['page', 1], ['page_size', 20]);
    const data = await this.request({ method: 'GET', path: '/payment/orders', query, token, limit: true, headers: { 'Cache-Control': 'no-cache' } });
    const d = asObject(data);
    const items = Array.isArray(data) ? data : Array.isArray(d.items) ? d.items : [];
    return items.filter(isObject);
  }

  async activeBalanceOrders(token: string): Promise<JsonObject[]> {
    const all = await this.balanceOrders(token);
    return all.filter((o) => ['PENDING', 'PAID', 'RECHARGING'].includes(text(o.status).toUpperCase()));
  }

  pendingBalanceOrders(token: string): Promise<JsonObject[]> {
    return this.balanceOrders(token, 'PENDING');
  }

  async balanceOrderHistory(token: string): Promise<JsonObject[]> {
    const all: JsonObject[] = [];
    for (let page = 1; page <= 100; page += 1) {
      const data = asObject(
        await this.request({
          method: 'GET',
          path: '/payment/orders',
          query: [['order_type', 'balance'], ['page', page], ['page_size', 100]],
          token,
          limit: true,
          headers: { 'Cache-Control': 'no-cache' },
        }),
      );
      const items = (Array.isArray(data.items) ? data.items : []).filter(isObject);
      all.push(...items);
      const pages = num(data.pages, 1);
      if (items.length === 0 || page >= pages) break;
    }
    return all;
  }

  async verifyPaymentOrder(token: string, tradeNumber: string): Promise<JsonObject> {
    const trimmed = tradeNumber.trim();
    if (!trimmed || trimmed.length > 128) throw new RequestFailure('订单流水号无效', 'data');
    return asObject(await this.request({ method: 'POST', path: '/payment/orders/verify', body: { out_trade_no: trimmed }, token }));
  }

  async cancelPaymentOrder(token: string, orderId: number): Promise<'cancelled' | 'already_paid'> {
    if (!Number.isSafeInteger(orderId) || orderId <= 0) throw new RequestFailure('订单编号无效', 'data');
    const data = asObject(await this.request({ method: 'POST', path: `/payment/orders/${orderId}/cancel`, token }));
    if (data.message === 'cancelled' || data.message === 'already_paid') return data.message;
    throw new RequestFailure('取消结果无法确认，请刷新订单状态', 'data');
  }

  async subscriptions(token: string): Promise<unknown> {
    return this.request({ method: 'GET', path: '/subscriptions', token, limit: true });
  }

  async requestPaymentOrderRefund(token: string, orderId: number, reason: string): Promise<unknown> {
    if (!Number.isSafeInteger(orderId) || orderId <= 0) throw new RequestFailure('订单编号无效', 'data');
    if (reason.length < 1 || reason.length > 500) throw new RequestFailure('请求参数有误，请检查后重试', 'data');
    return this.request({ method: 'POST', path: `/payment/orders/${orderId}/refund-request`, body: { reason }, token });
  }

  async switchChannel(token: string, installationId: string, channel: string): Promise<unknown> {
    return this.request({ method: 'POST', path: '/channel', body: { installation_id: installationId, channel }, token });
  }
}
