import { describe, expect, it } from 'vitest';
import { mergeOrder, orderFromCreation, orderFromItem, pollDecision, pollDelay, sameAmount } from '../lib/recharge';

describe('order follow-up', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const past = '2026-12-14T11:59:59Z';
  const future = '2026-12-14T12:30:00Z';

  it.each([
    // status, attempt, expiry, visible → decision
    ['COMPLETED', 0, past, true, { kind: 'completed' }],
    [' completed ', 3, '', true, { kind: 'completed' }],
    ['CANCELLED', 0, future, true, { kind: 'terminal' }],
    ['EXPIRED', 0, '', true, { kind: 'terminal' }],
    ['FAILED', 0, '', true, { kind: 'terminal' }],
    ['REFUNDED', 0, '', true, { kind: 'terminal' }],
    ['PENDING', 0, past, true, { kind: 'expired' }],
    ['PENDING', 0, 'not a time', true, { kind: 'continue', delay: 2_000 }],
    ['PAID', 0, past, true, { kind: 'continue', delay: 2_000 }],
    ['PENDING', 120, future, true, { kind: 'expired' }],
    ['PAID', 120, future, true, { kind: 'timeout' }],
    ['RECHARGING', 500, '', true, { kind: 'timeout' }],
    ['PENDING', 5, future, true, { kind: 'continue', delay: 21_000 }],
    ['RECHARGING', 6, future, true, { kind: 'continue', delay: 30_000 }],
    ['PENDING', 0, future, false, { kind: 'continue', delay: 60_000 }],
    ['PENDING', 119, future, false, { kind: 'continue', delay: 60_000 }],
  ] as const)('%s at attempt %s (expiry %s, visible %s)', (status, attempt, expiry, visible, decision) => {
    expect(pollDecision(status, attempt, expiry, now, visible)).toEqual(decision);
  });

  it('waits 2, 3, 5, 8, 13, 21 s, then 30 s; at least 60 s while the page is hidden', () => {
    const attempts = [-1, 0, 1, 2, 3, 4, 5, 6, 7, 50, 2.7];
    expect(attempts.map((a) => pollDelay(a, true))).toEqual([2_000, 2_000, 3_000, 5_000, 8_000, 13_000, 21_000, 30_000, 30_000, 30_000, 5_000]);
    expect(attempts.map((a) => pollDelay(a, false)).every((d) => d === 60_000)).toBe(true);
  });
});

describe('plans and orders', () => {
  it.each([
    [29, 29, true],
    [29, 29.001, true],
    [0.1 + 0.2, 0.3, true],
    [99.99, 99.994, true],
    [99.99, 99.996, false],
    [29, 29.01, false],
    [19.9, 19.89, false],
  ])('%s yuan and %s yuan are the same amount: %s', (a, b, same) => {
    expect(sameAmount(a, b)).toBe(same);
  });

  it('keeps only https payment links from the creation answer; list items carry none', () => {
    const made = orderFromCreation({ order_id: 7, out_trade_no: 'T1', status: 'pending', pay_amount: 29, pay_url: ' https://pay.example/a ', qr_code: 'http://qr.example/b' });
    expect(made).toMatchObject({ id: 7, outTradeNo: 'T1', status: 'PENDING', amount: 29, paymentURL: 'https://pay.example/a', qrCode: '' });
    expect(orderFromCreation({ order_id: 8, pay_url: 'javascript:alert(1)' }).paymentURL).toBe('');
    expect(orderFromItem({ id: 7, pay_url: 'https://pay.example/a', status: 'PAID' })).toMatchObject({ id: 7, paymentURL: '', status: 'PAID' });
  });

  it('merging keeps the held link and fills empty fields from the held order', () => {
    const held = orderFromCreation({ order_id: 7, out_trade_no: 'T1', status: 'PENDING', pay_amount: 29, pay_url: 'https://pay.example/a', expires_at: 'E1' });
    const merged = mergeOrder(held, orderFromItem({ id: 7, status: 'PAID', pay_amount: 29, out_trade_no: '', expires_at: '' }));
    expect(merged).toMatchObject({ status: 'PAID', outTradeNo: 'T1', expiresAt: 'E1', paymentURL: 'https://pay.example/a' });
  });
});
