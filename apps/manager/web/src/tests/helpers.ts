// A scripted fetch: each call is answered by the handler, which sees method, path, headers and body.
export interface Call {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal | null;
}

export type Handler = (call: Call) => Response | Promise<Response>;

export function envelope(data: unknown, status = 200, extra: Record<string, unknown> = {}): Response {
  return new Response(JSON.stringify({ code: 0, data, message: 'ok', ...extra }), { status, headers: { 'Content-Type': 'application/json' } });
}

export function refusal(status: number, reason: string, message = ''): Response {
  return new Response(JSON.stringify({ code: status, message, reason }), { status, headers: { 'Content-Type': 'application/json' } });
}

export function scriptedFetch(handler: Handler): { fetch: typeof fetch; calls: Call[] } {
  const calls: Call[] = [];
  const fn = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input), 'https://svc.test');
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => (headers[k] = v));
    let body: unknown = undefined;
    if (typeof init?.body === 'string') {
      try {
        body = JSON.parse(init.body);
      } catch {
        body = init.body;
      }
    }
    const call: Call = { method: init?.method ?? 'GET', path: url.pathname.replace(/^\/api/, '') + url.search, headers, body, signal: init?.signal };
    calls.push(call);
    if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    return handler(call);
  }) as typeof fetch;
  return { fetch: fn, calls };
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const tick = () => new Promise((r) => setTimeout(r, 0));
