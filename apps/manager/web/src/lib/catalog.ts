// The public model catalogue: a static document of the service, read with strict limits.
import { abortError, isAbortError } from './errors';
import { isObject } from './types';

export interface CatalogPricing {
  currency: 'USD';
  unit: 'per_image' | 'per_million_tokens';
  status: 'pending' | 'published';
  input?: string | null;
  output?: string | null;
  cache_read?: string | null;
  amount?: string;
  size?: string;
  quality?: string;
  note?: string;
}

export interface CatalogModel {
  id: string;
  platform: string;
  description: string;
  kind: 'chat' | 'image';
  pricing: CatalogPricing;
}

export interface AssistantModelCatalog {
  schema_version: 1;
  revision: string;
  updated_at: string;
  models: CatalogModel[];
}

export const CATALOG_PATH = '/catalogs/assistant-models.json';
export const CATALOG_MAX_BYTES = 262_144;
export const CATALOG_TIMEOUT_MS = 8_000;

export class CatalogError extends Error {}

const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})$/;
const DECIMAL = /^(0|[1-9]\d*)(\.\d{1,6})?$/;

function boundedText(value: unknown, max: number): value is string {
  return typeof value === 'string' && value.length >= 1 && value.length <= max && value.trim() === value;
}

function realTimestamp(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  const m = TIMESTAMP.exec(value);
  if (!m || Number.isNaN(Date.parse(value))) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

function isDecimal(value: unknown): value is string {
  return typeof value === 'string' && value.length <= 30 && DECIMAL.test(value);
}

/** Validates the whole document; the first failing rule rejects it. */
export function validateCatalog(value: unknown): AssistantModelCatalog {
  if (!isObject(value)) throw new CatalogError('目录对象无效');
  if (
    value.schema_version !== 1 ||
    !boundedText(value.revision, 80) ||
    !realTimestamp(value.updated_at) ||
    !Array.isArray(value.models) ||
    value.models.length > 100
  ) {
    throw new CatalogError('目录版本或结构无效');
  }
  const seen = new Set<string>();
  for (const model of value.models as unknown[]) {
    if (
      !isObject(model) ||
      !boundedText(model.id, 120) ||
      !boundedText(model.platform, 40) ||
      !boundedText(model.description, 200) ||
      (model.kind !== 'chat' && model.kind !== 'image')
    ) {
      throw new CatalogError('模型资料无效');
    }
    const key = JSON.stringify([model.platform, model.id]);
    if (seen.has(key)) throw new CatalogError('模型重复');
    seen.add(key);
    const pricing = model.pricing;
    const unit = model.kind === 'image' ? 'per_image' : 'per_million_tokens';
    if (!isObject(pricing) || pricing.currency !== 'USD' || pricing.unit !== unit) throw new CatalogError('价格单位无效');
    const has = (k: string) => k in pricing;
    if (pricing.status === 'pending') {
      if (['input', 'output', 'cache_read', 'amount'].some(has)) throw new CatalogError('待公布价格不能包含金额');
    } else if (pricing.status === 'published') {
      if (model.kind === 'image') {
        const optionalOk =
          (!has('size') || boundedText(pricing.size, 60)) &&
          (!has('quality') || boundedText(pricing.quality, 60)) &&
          (!has('note') || boundedText(pricing.note, 200));
        if (!isDecimal(pricing.amount) || !optionalOk || ['input', 'output', 'cache_read'].some(has)) {
          throw new CatalogError('单张价格或规格无效');
        }
      } else {
        const fields = [pricing.input, pricing.output, pricing.cache_read];
        const eachOk = fields.every((f) => f === null || isDecimal(f));
        const present = ['input', 'output', 'cache_read'].every(has);
        if (!present || !eachOk || !fields.some(isDecimal) || ['amount', 'size', 'quality', 'note'].some(has)) {
          throw new CatalogError('Token 价格无效');
        }
      }
    } else {
      throw new CatalogError('价格状态无效');
    }
  }
  return value as unknown as AssistantModelCatalog;
}

/** Reads and validates the catalogue document: JSON content type, at most 262,144 bytes of strict UTF-8, 8 s. */
export async function readCatalog(
  url: string,
  options: { signal?: AbortSignal; fetch?: typeof fetch; timeoutMs?: number } = {},
): Promise<AssistantModelCatalog> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  if (options.signal?.aborted) throw abortError();
  options.signal?.addEventListener('abort', onAbort, { once: true });
  // A read cut by the time limit is a failure the page shows, unlike a cancel by the caller.
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, options.timeoutMs ?? CATALOG_TIMEOUT_MS);
  const stopped = (): Error => (timedOut ? new CatalogError('目录读取超时') : abortError());
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    let response: Response;
    try {
      response = await fetchFn(url, {
        cache: 'no-cache',
        credentials: 'omit',
        headers: { Accept: 'application/json' },
        signal: controller.signal,
      });
    } catch (error) {
      if (controller.signal.aborted || isAbortError(error)) throw stopped();
      throw new CatalogError('目录响应无效');
    }
    const type = response.headers.get('content-type') ?? '';
    if (response.status < 200 || response.status >= 300 || !/^application\/json(?:\s*;|$)/i.test(type) || !response.body) {
      throw new CatalogError('目录响应无效');
    }
    reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let size = 0;
    for (;;) {
      let part: ReadableStreamReadResult<Uint8Array>;
      try {
        part = await reader.read();
      } catch (error) {
        if (controller.signal.aborted || isAbortError(error)) throw stopped();
        throw new CatalogError('目录响应无效');
      }
      if (controller.signal.aborted) throw stopped();
      if (part.done) break;
      size += part.value.byteLength;
      if (size > CATALOG_MAX_BYTES) throw new CatalogError('目录过大');
      chunks.push(part.value);
    }
    const bytes = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, offset);
      offset += chunk.byteLength;
    }
    let body: string;
    try {
      body = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      throw new CatalogError('目录编码无效');
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      throw new CatalogError('目录内容无效');
    }
    return validateCatalog(parsed);
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', onAbort);
    if (reader) {
      reader.cancel().catch(() => undefined);
      try {
        reader.releaseLock();
      } catch {
        // already released
      }
    }
  }
}

/** "$" + integer part + fraction without trailing zeros, padded to at least two digits. */
export function formatUsd(amount: string | null | undefined): string {
  if (amount === null || amount === undefined) return '未提供';
  const [whole, fraction = ''] = amount.split('.');
  const trimmed = fraction.replace(/0+$/, '');
  return `$${whole}.${trimmed.padEnd(2, '0')}`;
}

export function priceLines(model: CatalogModel): string[] {
  const p = model.pricing;
  if (p.status === 'pending') return [model.kind === 'image' ? '单张参考价待公布' : '价格待公布'];
  if (model.kind === 'image') {
    return [`参考价 ${formatUsd(p.amount)} / 张`, [p.size ?? '', p.quality ?? ''].filter((s) => s).join(' · '), p.note ?? ''].filter(
      (line) => line !== '',
    );
  }
  return [`输入 ${formatUsd(p.input)}`, `输出 ${formatUsd(p.output)}`, `缓存 ${formatUsd(p.cache_read)}`, '美元 / 百万 Token'];
}
