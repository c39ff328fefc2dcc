import { describe, expect, it } from 'vitest';
import { type AssistantUpdateRecord, mergeUpdateRecord, overviewSummary, recentErrors, updateRecord } from '../lib/desktopClient';
import { shortTokens, sizeText } from '../lib/format';
import { BUILT_IN_SUPPORT_CARD, normaliseSupportCard } from '../lib/supportCard';

describe('recent errors', () => {
  const now = Date.UTC(2026, 11, 14, 12, 0, 0);
  const line = (ms: number, event: string, detail: Record<string, unknown> = {}) => JSON.stringify({ timestamp_ms: ms, event, detail });
  it('keeps failures of the last 24 hours, newest first, at most 5', () => {
    const day = 24 * 60 * 60 * 1000;
    const text = [
      line(now - day - 1, 'launch.failed'),
      line(now + 1, 'launch.failed'),
      'not json',
      line(now - 1000, 'codex_install.failed', { error: '磁盘已满' }),
      line(now - 500, 'manager.repair', { stage: 'blocked_verification', message: 'm' }),
      line(now - day, 'diagnostic_upload.failed'),
      line(now - 10, 'manager.ok'),
    ].join('\n');
    const rows = recentErrors(text, now);
    expect(rows.map((r) => [r.summary, r.detail])).toEqual([
      ['Pellory 助手操作失败', 'm'],
      ['Codex 安装失败', '磁盘已满'],
      ['错误信息发送失败', undefined],
    ]);
    const many = Array.from({ length: 8 }, (_, i) => line(now - i * 1000, 'shortcut.failed')).join('\n');
    expect(recentErrors(many, now)).toHaveLength(5);
  });
});

describe('backend answers of the wrong shape', () => {
  it('an overview that is not an object detects nothing', () => {
    expect(overviewSummary('nope', 'macos')).toMatchObject({ status: 'failed', message: '无法检查 Codex', codexInstalled: false, managementEntrypointReady: true, isElevated: null });
  });
});

describe('update record merge', () => {
  const held = (state: string, operationId = 'op1') => updateRecord({ status: 'ok', message: '', state, operationId }) as AssistantUpdateRecord;
  it('does not revive a failed operation nor take an event without operation while busy', () => {
    const failed = held('failed');
    expect(mergeUpdateRecord(failed, { operationId: 'op1', state: 'downloading' })).toBe(failed);
    const downloading = held('downloading');
    expect(mergeUpdateRecord(downloading, { state: 'idle', percent: 3 })).toBe(downloading);
    expect(mergeUpdateRecord(downloading, { operationId: 'op1', state: 'installing', percent: 90 })).toMatchObject({ state: 'installing', percent: 90 });
  });
});

describe('support card', () => {
  it.each([
    ['version 0 gives the built-in card', { version: 0, name: 'X' }, BUILT_IN_SUPPORT_CARD],
    ['enabled false is kept', { enabled: false }, { ...BUILT_IN_SUPPORT_CARD, enabled: false }],
    ['an http QR address is dropped', { qr_code_url: 'http://x/qr.png' }, { ...BUILT_IN_SUPPORT_CARD, qr_code_url: '' }],
    ['a 161-character name falls back', { name: '客'.repeat(161) }, BUILT_IN_SUPPORT_CARD],
    ['texts are trimmed', { name: '  小王 ', qr_code_url: 'https://x.cn/q.png' }, { ...BUILT_IN_SUPPORT_CARD, name: '小王', qr_code_url: 'https://x.cn/q.png' }],
    ['a list counts as empty', [1], BUILT_IN_SUPPORT_CARD],
  ])('%s', (_, doc, expected) => {
    expect(normaliseSupportCard(doc)).toEqual(expected);
  });
});

describe('number display', () => {
  it.each([
    [999, '999'],
    [1000, '1K'],
    [1500, '1.5K'],
    [2000, '2K'],
    [1_000_000, '1M'],
    [-5, '0'],
  ])('short tokens %d', (n, text) => expect(shortTokens(n)).toBe(text));
  it('sizes', () => {
    expect(sizeText(0)).toBe('大小未知');
    expect(sizeText(1_572_864)).toBe('1.5 MB');
  });
});
