// The device's channel policy on the service (automatic switching or one fixed channel), the store
// that reads and changes it, the price quote's records, and the discount text of a multiplier.
import type { AssistantApiClient } from './apiClient';
import { errorText, isAbortError } from './errors';
import { type JsonObject, isObject, num, text } from './types';

export interface ChannelPolicy {
  version: number;
  mode: 'auto' | 'manual';
  manual_channel: string;
}

export interface PolicyState {
  status: 'loading' | 'ready' | 'unbound' | 'error';
  policy: ChannelPolicy | null;
  saving: boolean;
  error: string;
}

export interface QuoteChannel {
  code: string;
  name: string;
  description: string;
  selectable: boolean;
  multiplier: number | null;
  input: string | null;
  output: string | null;
  cacheRead: string | null;
  priceVersion: string;
}

export interface PriceQuote {
  modelId: string;
  channels: QuoteChannel[];
  autoOrder: string[];
  autoSwitch: boolean;
  expiresAt: string;
}

export interface PolicySaveBody {
  mode: 'auto' | 'manual';
  channel?: string;
  model: string;
  price_version?: string;
}

/** 1 or more: 原价; below 1: ten times, one decimal at most, then 折. */
export function discountText(multiplier: number): string {
  if (typeof multiplier !== 'number' || !Number.isFinite(multiplier)) return '暂未读取';
  if (multiplier >= 1) return '原价';
  return `${Number((multiplier * 10).toFixed(1))}折`;
}

function priceText(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'string' && value.trim() !== '') return value.trim();
  return null;
}

export function quoteFromAnswer(data: JsonObject): PriceQuote {
  const channels = (Array.isArray(data.channels) ? data.channels : []).filter(isObject).map((c) => {
    const price = isObject(c.price) ? c.price : {};
    const m = price.display_multiplier;
    return {
      code: text(c.code),
      name: text(c.name),
      description: text(c.description),
      selectable: c.selectable === true,
      multiplier: typeof m === 'number' && Number.isFinite(m) ? m : null,
      input: priceText(price.input),
      output: priceText(price.output),
      cacheRead: priceText(price.cache_read),
      priceVersion: text(price.price_version),
    };
  });
  const caps = isObject(data.capabilities) ? data.capabilities : {};
  return {
    modelId: text(data.model_id),
    channels,
    autoOrder: (Array.isArray(data.auto_order) ? data.auto_order : []).filter((c): c is string => typeof c === 'string'),
    autoSwitch: caps.auto_switch === true,
    expiresAt: text(data.expires_at),
  };
}

export function policyFromAnswer(data: unknown): ChannelPolicy | null {
  if (!isObject(data)) return null;
  return { version: num(data.version), mode: data.mode === 'manual' ? 'manual' : 'auto', manual_channel: text(data.manual_channel) };
}

/** Which channel the chat sends: none for a device with a policy, its own for an unbound one. */
export function chatChannel(state: PolicyState, own: string): { ok: true; channel: string | null } | { ok: false; error: string } {
  if (state.saving || (state.status !== 'ready' && state.status !== 'unbound')) return { ok: false, error: '请先读取通道设置，再发送请求' };
  return { ok: true, channel: state.status === 'ready' ? null : own };
}

const START: PolicyState = { status: 'loading', policy: null, saving: false, error: '' };

/**
 * One device's policy for one access token. Every read or change aborts the previous request and only
 * the newest answer counts; an answer with a lower version than the held policy never replaces it.
 */
export class PolicyStore {
  private state: PolicyState = START;
  private listeners = new Set<() => void>();
  private request = 0;
  private controller: AbortController | null = null;
  private disposed = false;

  constructor(
    private readonly api: AssistantApiClient,
    private readonly token: string,
    private readonly deviceId: string,
  ) {}

  getSnapshot = (): PolicyState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(next: Partial<PolicyState>) {
    if (this.disposed) return;
    this.state = { ...this.state, ...next };
    this.listeners.forEach((l) => l());
  }

  private begin(): { id: number; signal: AbortSignal } {
    this.controller?.abort();
    this.controller = new AbortController();
    return { id: ++this.request, signal: this.controller.signal };
  }

  /** The held policy wins over an answer with a lower version. */
  private newest(answer: ChannelPolicy): ChannelPolicy {
    const held = this.state.policy;
    return held && answer.version < held.version ? held : answer;
  }

  private fail(id: number, error: unknown, fallback: string) {
    if (id !== this.request || isAbortError(error)) return;
    this.set({ status: 'error', saving: false, error: errorText(error, fallback) });
  }

  async refresh(): Promise<void> {
    if (!this.token || !this.deviceId || this.state.saving || this.disposed) return;
    const { id, signal } = this.begin();
    this.set({ status: 'loading', error: '' });
    try {
      const answer = await this.api.channelPolicy(this.token, this.deviceId, signal);
      if (id !== this.request) return;
      const policy = policyFromAnswer(answer);
      this.set(policy ? { status: 'ready', policy: this.newest(policy), saving: false } : { status: 'unbound', saving: false });
    } catch (error) {
      this.fail(id, error, '通道设置读取失败，请重试');
    }
  }

  private async change(run: (signal: AbortSignal) => Promise<unknown>): Promise<void> {
    const { id, signal } = this.begin();
    this.set({ saving: true, error: '' });
    try {
      const answer = policyFromAnswer(await run(signal));
      if (id !== this.request) return;
      if (!answer) throw new Error('通道设置未返回，请重新读取');
      this.set({ status: 'ready', policy: this.newest(answer), saving: false });
    } catch (error) {
      this.fail(id, error, '通道设置读取失败，请重试');
    }
  }

  async initialize(): Promise<void> {
    if (this.state.status !== 'unbound' || this.state.saving || this.disposed) return;
    await this.change((signal) => this.api.initializeDevicePolicy(this.token, this.deviceId, signal));
  }

  async save(body: PolicySaveBody): Promise<void> {
    const held = this.state.policy;
    if (this.state.status !== 'ready' || !held || this.state.saving || this.disposed) return;
    const full: JsonObject = { ...body, installation_id: this.deviceId, expected_version: held.version };
    for (const key of Object.keys(full)) if (full[key] === undefined) delete full[key];
    await this.change(() => this.api.saveChannelPolicy(this.token, full));
  }

  dispose(): void {
    this.disposed = true;
    this.request += 1;
    this.controller?.abort();
    this.listeners.clear();
  }
}
