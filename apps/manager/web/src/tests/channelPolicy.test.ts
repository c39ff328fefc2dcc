import { describe, expect, it } from 'vitest';
import type { AssistantApiClient } from '../lib/apiClient';
import { type PolicyState, PolicyStore, chatChannel, discountText } from '../lib/channelPolicy';

describe('channel policy', () => {
  it.each([
    [Number.NaN, '暂未读取'],
    [Number.POSITIVE_INFINITY, '暂未读取'],
    [1, '原价'],
    [1.5, '原价'],
    [0.25, '2.5折'],
    [0.5, '5折'],
    [0, '0折'],
    [0.88, '8.8折'],
    [0.123, '1.2折'],
    [0.95, '9.5折'],
  ])('discount of %s is %s', (m, textOut) => {
    expect(discountText(m)).toBe(textOut);
  });

  it.each<[PolicyState, string | null | false]>([
    [{ status: 'ready', policy: { version: 1, mode: 'auto', manual_channel: '' }, saving: false, error: '' }, null],
    [{ status: 'unbound', policy: null, saving: false, error: '' }, 'plus'],
    [{ status: 'ready', policy: null, saving: true, error: '' }, false],
    [{ status: 'loading', policy: null, saving: false, error: '' }, false],
    [{ status: 'error', policy: null, saving: false, error: 'x' }, false],
  ])('the chat channel for %o', (state, channel) => {
    const decision = chatChannel(state, 'plus');
    if (channel === false) expect(decision).toEqual({ ok: false, error: '请先读取通道设置，再发送请求' });
    else expect(decision).toEqual({ ok: true, channel });
  });

  it('a read with a lower version never rolls the held policy back; a save sends the held version', async () => {
    const answers = [{ version: 4, mode: 'manual', manual_channel: 'plus' }, { version: 3, mode: 'auto', manual_channel: '' }];
    const saved: unknown[] = [];
    const api = {
      channelPolicy: async () => answers.shift() ?? null,
      saveChannelPolicy: async (_t: string, body: unknown) => {
        saved.push(body);
        return { version: 5, mode: 'auto', manual_channel: '' };
      },
    } as unknown as AssistantApiClient;
    const store = new PolicyStore(api, 'token', 'device-1');
    await store.refresh();
    await store.refresh();
    expect(store.getSnapshot()).toMatchObject({ status: 'ready', policy: { version: 4, mode: 'manual' } });
    await store.save({ mode: 'auto', channel: undefined, model: 'gpt-6.1-sol', price_version: undefined });
    expect(saved).toEqual([{ mode: 'auto', model: 'gpt-6.1-sol', installation_id: 'device-1', expected_version: 4 }]);
    await store.refresh();
    expect(store.getSnapshot()).toMatchObject({ status: 'unbound', policy: { version: 5 } });
  });
});
