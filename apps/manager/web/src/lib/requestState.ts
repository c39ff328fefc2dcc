// Tracks the outcome of the console's service requests; drives the network notice.

export type RequestPhase = 'pending' | 'ready' | 'failed' | 'cancelled';
export type RequestFailureKind = 'network' | 'timeout' | 'service' | 'data';

export interface RequestState {
  scope: number;
  requestId: number;
  source: string;
  phase: RequestPhase;
  failure?: RequestFailureKind;
}

export interface RequestSnapshot {
  failures: { source: string; failure: RequestFailureKind }[];
  offline: boolean;
}

export const REQUEST_STATE_EVENT = 'pellory-assistant:request-state';
export const NETWORK_ERROR_EVENT = 'pellory-assistant:network-error';

/** The sources whose failures raise the network notice, with the word each contributes. */
export const NOTICE_SOURCES: Record<string, string> = {
  '/account': '账户',
  '/plans': '套餐',
  '/channels': '通道',
  '/usage': '消费记录',
  '/usage/stats': '消费统计',
  '/channel-policy': '通道设置',
};

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** The request path without query and fragment, ids replaced by ":id". */
export function requestSource(path: string): string {
  const bare = path.split(/[?#]/, 1)[0] ?? '';
  return bare
    .split('/')
    .map((segment) => {
      let decoded = segment;
      try {
        decoded = decodeURIComponent(segment);
      } catch {
        // a malformed escape stays as written
      }
      return /^\d+$/.test(decoded) || UUID.test(decoded) ? ':id' : decoded;
    })
    .join('/');
}

export class RequestStateTracker {
  private scope = 0;
  private offline = false;
  private readonly newest = new Map<string, number>();
  private failures = new Map<string, RequestFailureKind>();
  private snapshot: RequestSnapshot = { failures: [], offline: false };
  private readonly listeners = new Set<() => void>();

  getSnapshot = (): RequestSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  reset(scope: number): void {
    this.scope = scope;
    this.newest.clear();
    this.failures = new Map();
    this.publish();
  }

  setOffline(flag: boolean): void {
    this.offline = flag;
    this.publish();
  }

  receive(state: RequestState): void {
    if (state.scope !== this.scope) return;
    const source = (state.source.split(/[?#]/, 1)[0] ?? '').trim();
    if (!source) return;
    const seen = this.newest.get(source);
    if (seen !== undefined && seen > state.requestId) return;
    this.newest.set(source, state.requestId);
    if (state.phase === 'ready') {
      this.failures.delete(source);
    } else if (state.phase === 'failed') {
      this.failures.delete(source);
      this.failures.set(source, state.failure ?? 'network');
    }
    this.publish();
  }

  private publish(): void {
    const failures = [...this.failures].map(([source, failure]) => ({ source, failure }));
    const previous = this.snapshot;
    const same =
      previous.offline === this.offline &&
      previous.failures.length === failures.length &&
      previous.failures.every((f, i) => f.source === failures[i]!.source && f.failure === failures[i]!.failure);
    if (same) return;
    this.snapshot = { failures, offline: this.offline };
    for (const listener of [...this.listeners]) listener();
  }
}

/** Title and line of the network notice, or null when it is not shown. */
export function networkNotice(snapshot: RequestSnapshot): { title: string; line: string } | null {
  const failing = snapshot.failures.filter((f) => f.source in NOTICE_SOURCES);
  if (!snapshot.offline && failing.length === 0) return null;
  if (snapshot.offline) return { title: '网络连接异常', line: '连接网络后，点击刷新网络重新读取。' };
  const title = failing.some((f) => f.source === '/account') ? '账户数据暂时无法更新' : '部分数据暂时无法更新';
  const words = [...new Set(failing.map((f) => NOTICE_SOURCES[f.source]!))];
  return { title, line: `${words.join('、')}暂时未更新，请重新加载。` };
}
