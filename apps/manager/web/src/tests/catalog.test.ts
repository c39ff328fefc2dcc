import { afterEach, describe, expect, it, vi } from 'vitest';
import { CATALOG_MAX_BYTES, formatUsd, priceLines, readCatalog, validateCatalog } from '../lib/catalog';

const chat = (pricing: Record<string, unknown>) => ({ id: 'gpt-5', platform: 'openai', description: '通用', kind: 'chat', pricing: { currency: 'USD', unit: 'per_million_tokens', ...pricing } });
const doc = (models: unknown[] = [chat({ status: 'published', input: '1.25', output: '10', cache_read: null })], extra: Record<string, unknown> = {}) => ({
  schema_version: 1,
  revision: 'r1',
  updated_at: '2026-02-28T10:00:00Z',
  models,
  ...extra,
});

function respond(body: BodyInit, type = 'application/json; charset=utf-8', status = 200) {
  return (async () => new Response(body, { status, headers: { 'Content-Type': type } })) as unknown as typeof fetch;
}

describe('catalogue reader limits', () => {
  afterEach(() => vi.useRealTimers());

  it('accepts a good document', async () => {
    const catalog = await readCatalog('/c', { fetch: respond(JSON.stringify(doc())) });
    expect(catalog.models).toHaveLength(1);
  });

  it.each([
    ['text/json', 'text/json'],
    ['application/jsonp', 'application/jsonp'],
    ['missing', ''],
  ])('refuses content type %s', async (_, type) => {
    await expect(readCatalog('/c', { fetch: respond(JSON.stringify(doc()), type) })).rejects.toThrow('目录响应无效');
  });

  it('accepts the content type in any case with parameters', async () => {
    await expect(readCatalog('/c', { fetch: respond(JSON.stringify(doc()), 'Application/JSON ;charset=utf-8') })).resolves.toBeTruthy();
  });

  it('refuses a non-2xx answer', async () => {
    await expect(readCatalog('/c', { fetch: respond(JSON.stringify(doc()), 'application/json', 404) })).rejects.toThrow('目录响应无效');
  });

  it('takes 262,144 bytes and refuses 262,145', async () => {
    const base = JSON.stringify(doc());
    const exact = base + ' '.repeat(CATALOG_MAX_BYTES - new TextEncoder().encode(base).byteLength);
    await expect(readCatalog('/c', { fetch: respond(exact) })).resolves.toBeTruthy();
    await expect(readCatalog('/c', { fetch: respond(exact + ' ') })).rejects.toThrow('目录过大');
  });

  it('refuses an invalid UTF-8 sequence', async () => {
    const text = new TextEncoder().encode(JSON.stringify(doc([chat({ status: 'pending' })])));
    const broken = new Uint8Array([...text.slice(0, 20), 0xc3, 0x28, ...text.slice(20)]);
    await expect(readCatalog('/c', { fetch: respond(broken) })).rejects.toThrow('目录编码无效');
  });

  it('gives up after 8 s and cancels the request', async () => {
    vi.useFakeTimers();
    let seen: AbortSignal | undefined;
    const never = ((_: unknown, init: RequestInit) =>
      new Promise((_, reject) => {
        seen = init.signal ?? undefined;
        init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      })) as unknown as typeof fetch;
    const pending = readCatalog('/c', { fetch: never });
    const outcome = pending.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(seen?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen?.aborted).toBe(true);
    expect(((await outcome) as Error).message).toBe('目录读取超时');
  });

  it("a caller's cancel fails as an abort, not as an error to show", async () => {
    const controller = new AbortController();
    const never = ((_: unknown, init: RequestInit) =>
      new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))) as unknown as typeof fetch;
    const pending = readCatalog('/c', { fetch: never, signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('catalogue validation', () => {
  const image = (pricing: Record<string, unknown>) => ({ id: 'img-1', platform: 'openai', description: '画图', kind: 'image', pricing: { currency: 'USD', unit: 'per_image', ...pricing } });
  const cases: [string, unknown, string][] = [
    ['a list root', [], '目录对象无效'],
    ['schema 2', doc(undefined, { schema_version: 2 }), '目录版本或结构无效'],
    ['a padded revision', doc(undefined, { revision: ' r ' }), '目录版本或结构无效'],
    ['30 February', doc(undefined, { updated_at: '2026-02-30T00:00:00Z' }), '目录版本或结构无效'],
    ['101 models', doc(Array.from({ length: 101 }, (_, i) => ({ ...chat({ status: 'pending' }), id: `m${i}` }))), '目录版本或结构无效'],
    ['an unknown kind', doc([{ ...chat({ status: 'pending' }), kind: 'audio' }]), '模型资料无效'],
    ['a duplicate pair', doc([chat({ status: 'pending' }), chat({ status: 'pending' })]), '模型重复'],
    ['a wrong unit', doc([{ ...chat({ status: 'pending' }), pricing: { currency: 'USD', unit: 'per_image', status: 'pending' } }]), '价格单位无效'],
    ['pending with an amount', doc([chat({ status: 'pending', input: '1' })]), '待公布价格不能包含金额'],
    ['image without amount', doc([image({ status: 'published' })]), '单张价格或规格无效'],
    ['image with a token price', doc([image({ status: 'published', amount: '0.04', input: '1' })]), '单张价格或规格无效'],
    ['chat with only nulls', doc([chat({ status: 'published', input: null, output: null, cache_read: null })]), 'Token 价格无效'],
    ['chat with a 7-digit fraction', doc([chat({ status: 'published', input: '1.1234567', output: null, cache_read: null })]), 'Token 价格无效'],
    ['chat with a leading zero', doc([chat({ status: 'published', input: '01', output: null, cache_read: null })]), 'Token 价格无效'],
    ['an unknown status', doc([chat({ status: 'draft' })]), '价格状态无效'],
  ];
  it.each(cases)('refuses %s', (_, value, message) => {
    expect(() => validateCatalog(value)).toThrow(message);
  });

  it('accepts a leap day and offsets', () => {
    expect(() => validateCatalog(doc(undefined, { updated_at: '2028-02-29T23:59:59.5+08:00' }))).not.toThrow();
  });
});

describe('price lines', () => {
  it('writes amounts with at least two fraction digits', () => {
    expect(formatUsd('1.5')).toBe('$1.50');
    expect(formatUsd('2')).toBe('$2.00');
    expect(formatUsd('0.125000')).toBe('$0.125');
    expect(formatUsd(null)).toBe('未提供');
  });

  it('builds chat and image lines', () => {
    expect(priceLines(chat({ status: 'published', input: '1.25', output: '10', cache_read: null }) as never)).toEqual([
      '输入 $1.25',
      '输出 $10.00',
      '缓存 未提供',
      '美元 / 百万 Token',
    ]);
    const img = { id: 'i', platform: 'p', description: 'd', kind: 'image', pricing: { currency: 'USD', unit: 'per_image', status: 'published', amount: '0.04', quality: 'high' } };
    expect(priceLines(img as never)).toEqual(['参考价 $0.04 / 张', 'high']);
    expect(priceLines({ ...img, pricing: { ...img.pricing, status: 'pending' } } as never)).toEqual(['单张参考价待公布']);
  });
});
