// Balance orders and their payment (the recharge pages own how these are shown).
import { RequestFailure } from '../errors';
import { type JsonObject, asObject, isObject, num, text } from '../types';
import type { ApiTransport } from './transport';

export const paymentRequests = {
  async createBalanceOrder(this: ApiTransport, token: string, planId: string): Promise<JsonObject> {
    if (!planId.trim()) throw new RequestFailure('请选择有效的模型额度包', 'data');
    return asObject(
      await this.request({ method: 'POST', path: '/payment/orders', body: { package_id: planId.trim(), payment_type: 'alipay' }, token }),
    );
  },

  async balanceOrders(this: ApiTransport, token: string, status?: string): Promise<JsonObject[]> {
    const query: [string, string | number][] = [['order_type', 'balance']];
    if (status) query.push(['status', status]);
    query.push(['page', 1], ['page_size', 20]);
    const data = await this.request({ method: 'GET', path: '/payment/orders', query, token, limit: true, headers: { 'Cache-Control': 'no-cache' } });
    const d = asObject(data);
    const items = Array.isArray(data) ? data : Array.isArray(d.items) ? d.items : [];
    return items.filter(isObject);
  },

  async activeBalanceOrders(this: ApiTransport, token: string): Promise<JsonObject[]> {
    const all = await paymentRequests.balanceOrders.call(this, token);
    return all.filter((o) => ['PENDING', 'PAID', 'RECHARGING'].includes(text(o.status).toUpperCase()));
  },

  pendingBalanceOrders(this: ApiTransport, token: string): Promise<JsonObject[]> {
    return paymentRequests.balanceOrders.call(this, token, 'PENDING');
  },

  async balanceOrderHistory(this: ApiTransport, token: string): Promise<JsonObject[]> {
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
  },

  async verifyPaymentOrder(this: ApiTransport, token: string, tradeNumber: string): Promise<JsonObject> {
    const trimmed = tradeNumber.trim();
    if (!trimmed || trimmed.length > 128) throw new RequestFailure('订单流水号无效', 'data');
    return asObject(await this.request({ method: 'POST', path: '/payment/orders/verify', body: { out_trade_no: trimmed }, token }));
  },

  async cancelPaymentOrder(this: ApiTransport, token: string, orderId: number): Promise<'cancelled' | 'already_paid'> {
    if (!Number.isSafeInteger(orderId) || orderId <= 0) throw new RequestFailure('订单编号无效', 'data');
    const data = asObject(await this.request({ method: 'POST', path: `/payment/orders/${orderId}/cancel`, token }));
    if (data.message === 'cancelled' || data.message === 'already_paid') return data.message;
    throw new RequestFailure('取消结果无法确认，请刷新订单状态', 'data');
  },

  async subscriptions(this: ApiTransport, token: string): Promise<unknown> {
    return this.request({ method: 'GET', path: '/subscriptions', token, limit: true });
  },

  async requestPaymentOrderRefund(this: ApiTransport, token: string, orderId: number, reason: string): Promise<unknown> {
    if (!Number.isSafeInteger(orderId) || orderId <= 0) throw new RequestFailure('订单编号无效', 'data');
    if (reason.length < 1 || reason.length > 500) throw new RequestFailure('请求参数有误，请检查后重试', 'data');
    return this.request({ method: 'POST', path: `/payment/orders/${orderId}/refund-request`, body: { reason }, token });
  },
};
