// @vitest-environment happy-dom
import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ShellApi } from '../app/shellTypes';
import type { JsonObject } from '../lib/types';
import { useBalanceOrders } from '../views/useBalanceOrders';

/** A list read the test answers by hand. */
interface Pending {
  answer(items: JsonObject[]): Promise<void>;
}

function fakeShell(api: Partial<Record<string, (...args: never[]) => Promise<unknown>>>) {
  const notify = vi.fn<(text: string) => void>();
  const loadUsagePage = vi.fn(async () => undefined);
  const shell = {
    api: { balanceOrderHistory: async () => [], balanceOrders: async () => [], activeBalanceOrders: async () => [], ...api },
    desktopClient: null,
    frame: { notify },
    account: { loadUsagePage },
  } as unknown as Pick<ShellApi, 'api' | 'desktopClient' | 'frame' | 'account'>;
  return { shell, notify, loadUsagePage };
}

const order = (id: number, status: string, extra: JsonObject = {}): JsonObject => ({ id, status, amount: 10, out_trade_no: `T${id}`, ...extra });

describe('useBalanceOrders', () => {
  it('an older read of the active orders that answers late changes nothing', async () => {
    const reads: Pending[] = [];
    const { shell } = fakeShell({
      activeBalanceOrders: () =>
        new Promise<JsonObject[]>((resolve) => reads.push({ answer: (items) => act(async () => resolve(items)) })),
    });
    const { result } = renderHook(() => useBalanceOrders({ accountId: 'a1', token: 't', desktop: false, shell }));
    expect(reads).toHaveLength(1);
    act(() => void window.dispatchEvent(new Event('focus'))); // a focus reads the list again
    await waitFor(() => expect(reads).toHaveLength(2));

    await reads[1]!.answer([order(2, 'PENDING')]);
    await reads[0]!.answer([order(1, 'PENDING')]);
    expect(result.current.active.map((o) => o.id)).toEqual([2]); // the first read was replaced before it answered
    expect(result.current.ordersLoading).toBe(false);
  });

  it('a crediting order found in the list is followed until it completes, then the usage and the list are refreshed', async () => {
    const { shell, notify, loadUsagePage } = fakeShell({
      activeBalanceOrders: async () => [order(7, 'PAID')],
      balanceOrders: async () => [order(7, 'COMPLETED')],
    });
    const { result } = renderHook(() => useBalanceOrders({ accountId: 'a1', token: 't', desktop: false, shell }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('充值成功，模型额度已更新'));
    expect(loadUsagePage).toHaveBeenCalledWith(1); // the credited amount shows at once
    expect(result.current.current).toBeNull(); // the completed order is no longer held
    expect(result.current.active).toEqual([]); // nor listed as active
  });

  it('a follow-up answer after the page is gone applies nothing', async () => {
    let answer: ((items: JsonObject[]) => void) | null = null;
    const { shell, notify, loadUsagePage } = fakeShell({
      activeBalanceOrders: async () => [order(7, 'PAID')],
      balanceOrders: () => new Promise<JsonObject[]>((resolve) => (answer = resolve)),
    });
    const { unmount } = renderHook(() => useBalanceOrders({ accountId: 'a1', token: 't', desktop: false, shell }));
    await waitFor(() => expect(answer).not.toBeNull()); // the follow-up is asking
    unmount();
    await act(async () => answer!([order(7, 'COMPLETED')]));
    expect(loadUsagePage).not.toHaveBeenCalled(); // the follow-up ended with the page
    expect(notify).not.toHaveBeenCalled();
  });
});
