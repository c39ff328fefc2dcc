import { describe, expect, it, vi } from 'vitest';
import { AssistantApiClient } from '../lib/apiClient';
import { AssistantSessionManager, SignedInGate } from '../lib/session';
import type { AssistantSession } from '../lib/types';
import { deferred, envelope, refusal, scriptedFetch, tick } from './helpers';

const user = (id = 7) => ({ id, email: 'a@b.cn', username: 'A', balance: 3 });
const session = (token = 'old', refresh = 'r1', id = '7'): AssistantSession => ({
  accessToken: token,
  refreshToken: refresh,
  account: { id, email: 'a@b.cn', displayName: 'A', balance: 3 },
});

function setup(handler: Parameters<typeof scriptedFetch>[0]) {
  const { fetch, calls } = scriptedFetch(handler);
  const api = new AssistantApiClient({ baseUrl: 'https://svc.test/api/v1/assistant', fetch, onRequestState: () => {} });
  const persisted: (AssistantSession | null)[] = [];
  const expired = vi.fn();
  const changes: (AssistantSession | null)[] = [];
  const manager = new AssistantSessionManager({
    refresh: (r, a) => api.refresh(r, a),
    persist: async (s) => {
      persisted.push(s);
    },
    onChange: (s) => changes.push(s),
    onExpired: expired,
  });
  api.setAuthenticatedRequest((t, action) => manager.run(t, action));
  return { api, calls, manager, persisted, expired, changes };
}

describe('token refresh', () => {
  it('two requests that meet an expired token cause exactly one refresh, and both are repeated with the new token', async () => {
    const gate = deferred<void>();
    const { api, calls, manager, persisted } = setup(async (call) => {
      if (call.path.startsWith('/v1/assistant/auth/refresh')) {
        await gate.promise;
        return envelope({ access_token: 'new', refresh_token: 'r2', user: user() });
      }
      if (call.headers.authorization === 'Bearer old') return refusal(401, 'INVALID_TOKEN');
      return envelope(user());
    });
    manager.replace(session());
    const a = api.account('old');
    const b = api.account('old');
    await tick();
    await tick();
    gate.resolve();
    await expect(Promise.all([a, b])).resolves.toHaveLength(2);
    const refreshes = calls.filter((c) => c.path.includes('/auth/refresh'));
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0]!.body).toEqual({ refresh_token: 'r1' });
    const retried = calls.filter((c) => c.headers.authorization === 'Bearer new');
    expect(retried).toHaveLength(2);
    expect(manager.current?.accessToken).toBe('new');
    expect(persisted.at(-1)?.accessToken).toBe('new');
    expect(manager.isCurrent('old')).toBe(true);
  });

  it('a refresh answering another account signs the user out', async () => {
    const { api, manager, expired, persisted } = setup((call) => {
      if (call.path.includes('/auth/refresh')) return envelope({ access_token: 'new', user: user(8) });
      return refusal(401, 'INVALID_TOKEN');
    });
    manager.replace(session());
    await expect(api.account('old')).rejects.toThrow('登录续期返回的账号不一致，请重新登录');
    expect(manager.current).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
    expect(persisted).toEqual([null]);
  });

  it('a second refusal of the new token expires the sign-in', async () => {
    const { api, manager, expired } = setup((call) => {
      if (call.path.includes('/auth/refresh')) return envelope({ access_token: 'new', user: user() });
      return refusal(401, '');
    });
    manager.replace(session());
    await expect(api.account('old')).rejects.toThrow('登录状态已失效，请重新登录');
    expect(expired).toHaveBeenCalledTimes(1);
    expect(manager.current).toBeNull();
  });

  it('without a refresh token the sign-in expires at once', async () => {
    const { api, manager, expired, calls } = setup(() => refusal(401, 'INVALID_TOKEN'));
    manager.replace(session('old', ''));
    await expect(api.account('old')).rejects.toThrow('登录状态已失效，请重新登录');
    expect(expired).toHaveBeenCalledTimes(1);
    expect(calls.some((c) => c.path.includes('/auth/refresh'))).toBe(false);
  });

  it('the time limit covers refresh and retry together', async () => {
    const timers: (() => void)[] = [];
    const hold = deferred<Response>();
    const { fetch } = scriptedFetch((call) => (call.path.includes('/auth/refresh') ? hold.promise : refusal(401, 'INVALID_TOKEN')));
    const api = new AssistantApiClient({
      baseUrl: 'https://svc.test/api/v1/assistant',
      fetch,
      onRequestState: () => {},
      scheduleTimeout: (cb) => {
        timers.push(cb);
        return () => {};
      },
    });
    const manager = new AssistantSessionManager({ refresh: (r, a) => api.refresh(r, a), persist: async () => {}, onChange: () => {}, onExpired: () => {} });
    api.setAuthenticatedRequest((t, action) => manager.run(t, action));
    manager.replace(session());
    const pending = api.account('old');
    await tick();
    await tick();
    timers[0]!();
    await expect(pending).rejects.toThrow('请求超时，请稍后重试');
    hold.resolve(envelope({ access_token: 'n', user: user() }));
  });
});

describe('stale work is dropped', () => {
  it('work of an earlier sign-in fails with the changed-state text', async () => {
    const { api, manager } = setup(() => envelope(user()));
    manager.replace(session('first'));
    manager.replace(session('second'));
    await expect(api.account('first')).rejects.toThrow('登录状态已变化，请重试');
    await expect(api.account('second')).resolves.toMatchObject({ id: '7' });
  });

  it('an answer that arrives after the sign-in changed is not applied', async () => {
    const hold = deferred<Response>();
    const { api, manager } = setup(() => hold.promise);
    manager.replace(session('first'));
    const pending = api.account('first');
    await tick();
    manager.replace(session('second'));
    hold.resolve(envelope(user()));
    await expect(pending).rejects.toThrow('登录状态已变化，请重试');
  });

  it('adopt persists before holding, and a failed persist leaves the state untouched', async () => {
    const order: string[] = [];
    let fail = true;
    const manager = new AssistantSessionManager({
      refresh: async () => session(),
      persist: async (s) => {
        order.push(`persist:${s?.accessToken ?? 'none'}`);
        if (fail) throw new Error('保存登录状态失败，请重试');
      },
      onChange: (s) => order.push(`change:${s?.accessToken ?? 'none'}`),
      onExpired: () => {},
    });
    await expect(manager.adopt(session('a'))).rejects.toThrow('保存登录状态失败，请重试');
    expect(manager.current).toBeNull();
    fail = false;
    await manager.adopt(session('b'));
    expect(order).toEqual(['persist:a', 'persist:b', 'change:b']);
    await manager.clear();
    expect(order.slice(-2)).toEqual(['change:none', 'persist:none']);
  });

  it("adopt's before-hold step runs after the save and before the change, and only when the session is held", async () => {
    const order: string[] = [];
    let fail = false;
    const slow = deferred<void>();
    let wait = false;
    const manager = new AssistantSessionManager({
      refresh: async () => session(),
      persist: async (s) => {
        if (wait && s) await slow.promise;
        order.push(`persist:${s?.accessToken ?? 'none'}`);
        if (fail && s) throw new Error('保存登录状态失败，请重试');
      },
      onChange: (s) => order.push(`change:${s?.accessToken ?? 'none'}`),
      onExpired: () => {},
    });
    const before = (token: string) => () => order.push(`before:${token}`);
    // Held: the step comes between the save and the change, so whatever starts on the change is not reset by it.
    await manager.adopt(session('a'), before('a'));
    expect(order).toEqual(['persist:a', 'before:a', 'change:a']);
    // Not held (save refused, or a sign-out while saving): the step does not run, the held data stays.
    order.length = 0;
    fail = true;
    await expect(manager.adopt(session('b'), before('b'))).rejects.toThrow('保存登录状态失败，请重试');
    fail = false;
    wait = true;
    const adopting = manager.adopt(session('c'), before('c'));
    await tick();
    const clearing = manager.clear();
    slow.resolve();
    await expect(adopting).rejects.toThrow('登录状态已变化，请重试');
    await clearing;
    expect(order.filter((e) => e.startsWith('before:'))).toEqual([]);
  });

  it('a save queued before a clear is written first', async () => {
    const written: string[] = [];
    const slow = deferred<void>();
    const manager = new AssistantSessionManager({
      refresh: async () => session(),
      persist: async (s) => {
        if (s) await slow.promise;
        written.push(s ? s.accessToken : 'none');
      },
      onChange: () => {},
      onExpired: () => {},
    });
    const adopting = manager.adopt(session('a'));
    await tick(); // the save is being written when the sign-out starts
    const clearing = manager.clear();
    slow.resolve();
    await expect(adopting).rejects.toThrow('登录状态已变化，请重试');
    await clearing;
    expect(written).toEqual(['a', 'none']);
    expect(manager.current).toBeNull();
  });
});

describe('SignedInGate', () => {
  it('runs one call at a time in call order, and a failed call does not stop the queue', async () => {
    const { api, manager } = setup(() => envelope(user()));
    manager.replace(session('t'));
    const gate = new SignedInGate(manager, (t) => api.account(t));
    const log: string[] = [];
    const first = deferred<string>();
    const a = gate.run('t', async () => {
      log.push('a-start');
      return first.promise;
    });
    const b = gate.run('t', async () => {
      log.push('b-start');
      throw new Error('b failed');
    });
    const c = gate.run('t', async (token) => {
      log.push(`c-start:${token}`);
      return 'c';
    });
    await tick();
    await tick();
    expect(log).toEqual(['a-start']);
    first.resolve('a');
    await expect(a).resolves.toBe('a');
    await expect(b).rejects.toThrow('b failed');
    await expect(c).resolves.toBe('c');
    expect(log).toEqual(['a-start', 'b-start', 'c-start:t']);
  });

  it('an aborted signal stops the call before its action', async () => {
    const { api, manager } = setup(() => envelope(user()));
    manager.replace(session('t'));
    const gate = new SignedInGate(manager, (t) => api.account(t));
    const controller = new AbortController();
    controller.abort();
    const action = vi.fn();
    await expect(gate.run('t', action, controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
    expect(action).not.toHaveBeenCalled();
  });
});
