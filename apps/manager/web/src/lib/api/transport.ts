// How one request to the cloud service's assistant API travels: tracking, time limit, authentication
// and the exchange of the service's envelope. The service areas in this folder build on it.
import { AssistantApiError, RequestFailure, abortError, isAbortError, mapServiceMessage } from '../errors';
import { NETWORK_ERROR_EVENT, REQUEST_STATE_EVENT, type RequestState, requestSource } from '../requestState';
import { isObject, text } from '../types';

export type AuthenticatedRequestHook = <T>(token: string, action: (token: string) => Promise<T>) => Promise<T>;

export interface ApiTransportOptions {
  baseUrl: string;
  fetch?: typeof fetch;
  /** Aborted by the owner to stop every request at once (page teardown). */
  networkErrorSignal?: AbortSignal;
  onRequestState?: (state: RequestState) => void;
  readTimeoutMs?: number;
  scheduleTimeout?: (callback: () => void, ms: number) => () => void;
}

export interface RequestSpec {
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

export class ApiTransport {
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

  constructor(options: ApiTransportOptions) {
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

  request(spec: RequestSpec): Promise<unknown> {
    return this.tracked(spec, () =>
      this.limited(spec, (signal) => this.authenticated(spec, signal, (token) => this.exchange(spec, token, signal))),
    );
  }

  /**
   * One tracked, authenticated request whose answer is not the service's envelope: `read` takes the
   * response, a failure to connect rejects with `offline`. No time limit applies.
   */
  requestRaw<T>(spec: RequestSpec, offline: string, read: (response: Response) => Promise<T>): Promise<T> {
    return this.tracked(spec, () =>
      this.authenticated(spec, spec.signal, async (token) => {
        let response: Response;
        try {
          response = await this.send(spec, token, spec.signal);
        } catch (error) {
          if (spec.signal?.aborted || isAbortError(error)) throw abortError();
          throw new RequestFailure(offline, 'network');
        }
        return read(response);
      }),
    );
  }
}
