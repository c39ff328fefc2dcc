import { describe, expect, it } from 'vitest';
import { AssistantApiClient } from '../lib/apiClient';
import { type RequestState, RequestStateTracker, networkNotice, requestSource } from '../lib/requestState';
import { RequestSlots } from '../lib/requestSlots';
import { envelope, refusal, scriptedFetch } from './helpers';

describe('RequestSlots', () => {
  it('a newer request of a key cancels the older one', () => {
    const slots = new RequestSlots();
    const older = slots.begin('usage');
    const other = slots.begin('account');
    const newer = slots.begin('usage');
    expect(older.signal.aborted).toBe(true);
    expect(older.isCurrent()).toBe(false);
    expect(newer.isCurrent()).toBe(true);
    expect(other.isCurrent()).toBe(true);
    slots.cancelAll();
    expect(newer.isCurrent()).toBe(false);
    expect(other.signal.aborted).toBe(true);
  });
});

describe('RequestSlots spans', () => {
  it('join shares the running slot of a key until it is cancelled; then a new span starts', () => {
    const slots = new RequestSlots();
    const first = slots.join('accountSpan');
    expect(slots.join('accountSpan')).toBe(first); // work started in the same span shares it
    const read = slots.begin('usageRead');
    slots.cancel('accountSpan');
    expect(first.isCurrent()).toBe(false);
    expect(first.signal.aborted).toBe(true);
    expect(read.isCurrent()).toBe(true); // cancelling one key leaves the others running
    const next = slots.join('accountSpan');
    expect(next).not.toBe(first);
    expect(next.isCurrent()).toBe(true); // work begun after the cancel applies again
    slots.cancelAll();
    expect(slots.join('accountSpan').isCurrent()).toBe(true); // cancelAll ends spans, it does not close the slots
    expect(next.isCurrent()).toBe(false);
  });
});

describe('RequestStateTracker', () => {
  const state = (requestId: number, source: string, phase: RequestState['phase'], failure?: RequestState['failure'], scope = 1): RequestState => ({
    scope,
    requestId,
    source,
    phase,
    ...(failure ? { failure } : {}),
  });

  it('an older failure that arrives after a newer request started does not raise the notice', () => {
    const tracker = new RequestStateTracker();
    tracker.reset(1);
    tracker.receive(state(2, '/usage', 'pending'));
    tracker.receive(state(1, '/usage', 'failed', 'network'));
    expect(networkNotice(tracker.getSnapshot())).toBeNull();
    tracker.receive(state(2, '/usage', 'failed', 'timeout'));
    tracker.receive(state(3, '/account', 'failed', 'service'));
    expect(networkNotice(tracker.getSnapshot())).toEqual({ title: '账户数据暂时无法更新', line: '消费记录、账户暂时未更新，请重新加载。' });
    tracker.receive(state(4, '/account', 'ready'));
    expect(networkNotice(tracker.getSnapshot())?.title).toBe('部分数据暂时无法更新');
  });

  it('ignores other scopes, non-notice sources and tells listeners only on change', () => {
    const tracker = new RequestStateTracker();
    tracker.reset(2);
    let told = 0;
    tracker.subscribe(() => told++);
    tracker.receive(state(1, '/plans', 'failed', 'network', 1));
    tracker.receive(state(2, '/models', 'failed', 'network', 2));
    expect(networkNotice(tracker.getSnapshot())).toBeNull();
    tracker.receive(state(3, '/models', 'pending', undefined, 2));
    const before = told;
    tracker.setOffline(true);
    tracker.setOffline(true);
    expect(told).toBe(before + 1);
    expect(networkNotice(tracker.getSnapshot())).toEqual({ title: '网络连接异常', line: '连接网络后，点击刷新网络重新读取。' });
  });

  it('names sources without ids', () => {
    expect(requestSource('/payment/orders/42/cancel?x=1')).toBe('/payment/orders/:id/cancel');
    expect(requestSource('/x/0f8fad5b-d9cb-469f-a165-70867728950e#f')).toBe('/x/:id');
    expect(requestSource('/usage/stats')).toBe('/usage/stats');
  });
});

describe('tracked requests', () => {
  it('report pending and failed with their kind, and nothing after the scope changed', async () => {
    const states: RequestState[] = [];
    let answer = () => refusal(500, '');
    const { fetch } = scriptedFetch(() => answer());
    const api = new AssistantApiClient({ baseUrl: 'https://svc.test/api/v1/assistant', fetch, onRequestState: (s) => states.push(s) });
    api.setRequestScope('7');
    await api.account('t').catch(() => undefined);
    expect(states.map((s) => [s.source, s.phase, s.failure])).toEqual([
      ['/account', 'pending', undefined],
      ['/account', 'failed', 'service'],
    ]);
    states.length = 0;
    let release!: () => void;
    answer = () => {
      return new Promise<Response>((r) => (release = () => r(envelope({ id: 1 })))) as unknown as Response;
    };
    const pending = api.account('t');
    await new Promise((r) => setTimeout(r, 0));
    api.setRequestScope('');
    release();
    await pending;
    expect(states.map((s) => s.phase)).toEqual(['pending']);
  });

  it('a usage page without pages counts them from the total; prices fill the channel', async () => {
    const { fetch, calls } = scriptedFetch((call) => {
      if (call.path.startsWith('/v1/assistant/usage-prices')) return envelope([{ usage_id: 5, channel_name: 'Plus', channel_multiplier: 1.5 }]);
      return envelope({ items: [{ id: 5, model: 'gpt-5', input_tokens: 10, output_tokens: 2, actual_cost: 0.01, created_at: '2026-01-01T00:00:00Z' }], total: 11 });
    });
    const api = new AssistantApiClient({ baseUrl: 'https://svc.test/api/v1/assistant', fetch, onRequestState: () => {} });
    const page = await api.usage('t', 2.7, 5);
    expect(page.pages).toBe(3);
    expect(page.page).toBe(2);
    expect(page.items[0]).toMatchObject({ channelMultiplier: 1.5, channelName: 'Plus', cacheReadTokens: 0, totalTokens: 12 });
    expect(calls.map((c) => c.path)).toEqual(['/v1/assistant/usage?page=2&page_size=5', '/v1/assistant/usage-prices?ids=5']);
  });
});
