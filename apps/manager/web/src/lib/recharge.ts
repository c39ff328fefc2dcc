// Credit recharge rules: the balance-order records, the follow-up poll decision and its delays, and
// the plan-to-order matching in cents.
import { type JsonObject, isObject, num, text } from './types';

export interface BalanceOrder {
  id: number;
  outTradeNo: string;
  status: string;
  amount: number;
  paymentURL: string;
  qrCode: string;
  expiresAt: string;
  createdAt?: string;
}

export const ACTIVE_STATUSES = ['PENDING', 'PAID', 'RECHARGING'];
export const CREDITING_STATUSES = ['PAID', 'RECHARGING'];
export const HISTORY_STATUSES = ['COMPLETED', 'REFUND_REQUESTED', 'REFUNDING', 'PARTIALLY_REFUNDED', 'REFUNDED', 'REFUND_FAILED'];
const TERMINAL_STATUSES = ['CANCELLED', 'EXPIRED', 'FAILED', 'REFUNDED'];

export const HISTORY_STATUS_TEXT: Record<string, string> = {
  COMPLETED: '已完成',
  REFUND_REQUESTED: '退款审核中',
  REFUNDING: '退款处理中',
  PARTIALLY_REFUNDED: '部分退款',
  REFUNDED: '已退款',
  REFUND_FAILED: '退款失败',
};

const POLL_DELAYS_MS = [2_000, 3_000, 5_000, 8_000, 13_000, 21_000];
const POLL_LATE_DELAY_MS = 30_000;
const POLL_HIDDEN_MIN_MS = 60_000;
export const POLL_MAX_ATTEMPTS = 120;

export function normalStatus(status: string): string {
  return status.trim().toUpperCase();
}

export function isCrediting(order: Pick<BalanceOrder, 'status'> | null | undefined): boolean {
  return !!order && CREDITING_STATUSES.includes(normalStatus(order.status));
}

/** Only https links are kept: the console never opens any other payment link. */
function httpsLink(value: unknown): string {
  const raw = text(value).trim();
  if (!raw) return '';
  try {
    return new URL(raw).protocol === 'https:' ? raw : '';
  } catch {
    return '';
  }
}

function orderId(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

function baseOrder(o: JsonObject, id: unknown): BalanceOrder {
  const order: BalanceOrder = {
    id: orderId(id),
    outTradeNo: text(o.out_trade_no),
    status: normalStatus(text(o.status)),
    amount: num(o.pay_amount, num(o.amount)),
    paymentURL: '',
    qrCode: '',
    expiresAt: text(o.expires_at),
  };
  if (text(o.created_at)) order.createdAt = text(o.created_at);
  return order;
}

/** The creation answer: the only one that carries a payment link. */
export function orderFromCreation(answer: unknown): BalanceOrder {
  const o = isObject(answer) ? answer : {};
  return { ...baseOrder(o, o.order_id ?? o.id), paymentURL: httpsLink(o.pay_url), qrCode: httpsLink(o.qr_code) };
}

/** A list item or a verification answer: no payment link. */
export function orderFromItem(item: unknown): BalanceOrder {
  const o = isObject(item) ? item : {};
  return baseOrder(o, o.id);
}

/** A held order updated from the list entry of the same id; the held payment link is kept. */
export function mergeOrder(held: BalanceOrder, entry: BalanceOrder): BalanceOrder {
  return {
    ...held,
    status: entry.status,
    amount: entry.amount,
    outTradeNo: entry.outTradeNo || held.outTradeNo,
    expiresAt: entry.expiresAt || held.expiresAt,
    createdAt: entry.createdAt || held.createdAt,
  };
}

/**
 * The order to hold after the active list was read: the held one updated from its entry (the same
 * object when nothing shown changed), or with none held, a crediting order to follow.
 */
export function heldAfterList(held: BalanceOrder | null, items: BalanceOrder[]): BalanceOrder | null {
  if (!held) return items.find((o) => isCrediting(o)) ?? null;
  const entry = items.find((o) => o.id === held.id);
  if (!entry) return held;
  const merged = mergeOrder(held, entry);
  const changed = merged.status !== held.status || merged.amount !== held.amount || merged.expiresAt !== held.expiresAt || merged.outTradeNo !== held.outTradeNo;
  return changed ? merged : held;
}

/** The list entry of a followed order: the same id, or the same trade number once it has one. */
export function followedEntry(order: BalanceOrder, items: BalanceOrder[]): BalanceOrder {
  const entry = items.find((o) => o.id === order.id || (order.outTradeNo !== '' && o.outTradeNo === order.outTradeNo));
  return entry ? mergeOrder(order, entry) : order;
}

/** The finished orders the history lists, from the raw order history. */
export function historyOrders(items: unknown[]): BalanceOrder[] {
  return items.map(orderFromItem).filter((o) => HISTORY_STATUSES.includes(o.status));
}

/** Prices and order amounts are compared in whole cents. */
export function sameAmount(a: number, b: number): boolean {
  return Math.round(a * 100) === Math.round(b * 100);
}

export function pollDelay(attempt: number, visible: boolean): number {
  const n = Number.isFinite(attempt) ? Math.max(0, Math.trunc(attempt)) : 0;
  const delay = n < POLL_DELAYS_MS.length ? POLL_DELAYS_MS[n] : POLL_LATE_DELAY_MS;
  return visible ? delay : Math.max(delay, POLL_HIDDEN_MIN_MS);
}

export type PollDecision =
  | { kind: 'completed' }
  | { kind: 'terminal' }
  | { kind: 'expired' }
  | { kind: 'timeout' }
  | { kind: 'continue'; delay: number };

/** What following an order does next, from its status, the attempt number and its expiry. */
export function pollDecision(status: string, attempt: number, expiresAt: string, now: number, visible: boolean): PollDecision {
  const s = normalStatus(status);
  if (s === 'COMPLETED') return { kind: 'completed' };
  if (TERMINAL_STATUSES.includes(s)) return { kind: 'terminal' };
  const expiry = expiresAt ? Date.parse(expiresAt) : Number.NaN;
  if (s === 'PENDING' && Number.isFinite(expiry) && expiry <= now) return { kind: 'expired' };
  if (attempt >= POLL_MAX_ATTEMPTS) return CREDITING_STATUSES.includes(s) ? { kind: 'timeout' } : { kind: 'expired' };
  return { kind: 'continue', delay: pollDelay(attempt, visible) };
}

/** Yuan with two decimals. */
export function yuan(amount: number): string {
  return `¥${(Number.isFinite(amount) ? amount : 0).toFixed(2)}`;
}

export function legacyOrderKey(accountId: string): string {
  return `pellory-assistant-payment-order-v1:${encodeURIComponent(accountId.trim())}`;
}
