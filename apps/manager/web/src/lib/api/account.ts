// What the signed-in account reads: the account, plans, channels, usage pages and the usage summary.
import { isAbortError } from '../errors';
import {
  type AssistantAccount,
  type CreditPlan,
  type JsonObject,
  type ServiceChannel,
  type UsagePage,
  type UsageRecord,
  type UsageSummary,
  asObject,
  isObject,
  num,
  text,
} from '../types';
import { accountFromUser } from './auth';
import type { ApiTransport } from './transport';

function usageRecord(item: JsonObject, prices: Map<string, JsonObject>): UsageRecord {
  const id = item.id === undefined || item.id === null ? '' : String(item.id);
  const price = prices.get(id);
  const inputTokens = num(item.input_tokens);
  const outputTokens = num(item.output_tokens);
  const cacheReadTokens = num(item.cache_read_tokens);
  const record: UsageRecord = {
    id,
    model: text(item.model),
    inputTokens,
    outputTokens,
    cacheReadTokens,
    reasoningEffort: typeof item.reasoning_effort === 'string' ? item.reasoning_effort : null,
    totalTokens: inputTokens + outputTokens + cacheReadTokens,
    amount: num(item.actual_cost),
    createdAt: text(item.created_at),
  };
  if (price) {
    if (typeof price.channel_name === 'string') record.channelName = price.channel_name;
    if (typeof price.channel_multiplier === 'number') record.channelMultiplier = price.channel_multiplier;
  }
  return record;
}

export const accountRequests = {
  async account(this: ApiTransport, token: string, signal?: AbortSignal): Promise<AssistantAccount> {
    return accountFromUser(await this.request({ method: 'GET', path: '/account', token, signal, limit: true }));
  },

  async plans(this: ApiTransport, token: string, signal?: AbortSignal): Promise<CreditPlan[]> {
    const data = await this.request({ method: 'GET', path: '/plans', token, signal, limit: true });
    const list = Array.isArray(data) ? data : [];
    return list.filter(isObject).map((p) => ({
      id: p.id === undefined || p.id === null ? '' : String(p.id),
      name: text(p.name),
      description: text(p.description),
      price: num(p.price),
      creditUsd: num(p.credit_usd),
      features: Array.isArray(p.features) ? p.features.filter((f): f is string => typeof f === 'string') : [],
      recommended: p.recommended === true,
    }));
  },

  async channels(this: ApiTransport, token: string, signal?: AbortSignal): Promise<ServiceChannel[]> {
    const data = await this.request({ method: 'GET', path: '/channels', token, signal, limit: true });
    const list = Array.isArray(data) ? data : [];
    return list
      .filter(isObject)
      .filter((c) => c.code === 'free' || c.code === 'plus' || c.code === 'pro')
      .map((c) => ({
        code: c.code as ServiceChannel['code'],
        name: text(c.name),
        description: text(c.description),
        priority: num(c.priority),
        priceMultiplier: num(c.price_multiplier, Number.NaN),
      }));
  },

  async usage(this: ApiTransport, token: string, page: unknown, pageSize: unknown, signal?: AbortSignal): Promise<UsagePage> {
    const askedPage = typeof page === 'number' && Number.isFinite(page) ? Math.max(1, Math.trunc(page)) : 1;
    const askedSize = typeof pageSize === 'number' && Number.isFinite(pageSize) ? Math.min(100, Math.max(1, Math.trunc(pageSize))) : 5;
    const data = asObject(
      await this.request({ method: 'GET', path: '/usage', query: [['page', askedPage], ['page_size', askedSize]], token, signal, limit: true }),
    );
    const items = (Array.isArray(data.items) ? data.items : []).filter(isObject);
    const prices = new Map<string, JsonObject>();
    if (items.length) {
      try {
        const ids = items.map((i) => (i.id === undefined || i.id === null ? '' : String(i.id))).join(',');
        const answer = await this.request({ method: 'GET', path: '/usage-prices', query: [['ids', ids]], token, signal, silent: true, limit: true });
        if (Array.isArray(answer)) {
          for (const entry of answer.filter(isObject)) {
            if (entry.usage_id !== undefined && entry.usage_id !== null) prices.set(String(entry.usage_id), entry);
          }
        }
      } catch (error) {
        if (signal?.aborted || isAbortError(error)) throw error;
        // without prices the channel columns stay empty
      }
    }
    const total = num(data.total);
    const size = typeof data.page_size === 'number' ? data.page_size : askedSize;
    return {
      items: items.map((i) => usageRecord(i, prices)),
      total,
      page: typeof data.page === 'number' ? data.page : askedPage,
      pageSize: size,
      pages: typeof data.pages === 'number' ? data.pages : Math.max(1, Math.ceil(total / size)),
    };
  },

  async usageSummary(this: ApiTransport, token: string, signal?: AbortSignal): Promise<UsageSummary> {
    const d = asObject(await this.request({ method: 'GET', path: '/usage/stats', token, signal, limit: true }));
    const inputTokens = num(d.total_input_tokens);
    const outputTokens = num(d.total_output_tokens);
    return {
      inputTokens,
      outputTokens,
      cacheReadTokens: num(d.total_cache_read_tokens),
      totalTokens: typeof d.total_tokens === 'number' ? d.total_tokens : inputTokens + outputTokens,
      amount: num(d.total_actual_cost),
    };
  },
};
