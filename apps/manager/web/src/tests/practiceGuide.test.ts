// @vitest-environment happy-dom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PracticeShell } from '../views/usePracticeGuide';
import { deferred } from './helpers';

// The tutorial scripts are the browser's to load; here a read of them is only counted.
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock('../lib/practice', async (original) => ({
  ...(await original<typeof import('../lib/practice')>()),
  loadTutorialContent: async () => {
    loads.count += 1;
    return { projects: [{ number: '01' }], questions: [], artwork: {}, visuals: {}, materialPack: {} };
  },
}));

const { usePracticeGuide } = await import('../views/usePracticeGuide');

function catalogOf(n: number) {
  const entry = (name: string, number?: string) => ({ path: `downloads/${name}.md`, filename: `${name}.md`, title: name, description: name, prompt: '', ...(number ? { number } : {}) });
  const numbers = Array.from({ length: n }, (_, i) => String(i + 1).padStart(2, '0'));
  return { bundle: entry('all-projects'), projects: numbers.map((number) => entry(`project-${number}`, number)) };
}

function fakeShell() {
  const proofs: ReturnType<typeof deferred<void>>[] = [];
  const practiceCatalog = vi.fn(async (_accountId: string) => catalogOf(20));
  const shell = {
    session: { prepareAccess: () => (proofs.push(deferred<void>()), proofs[proofs.length - 1]!.promise) },
    desktopClient: { practiceCatalog },
  } as unknown as PracticeShell;
  return { shell, proofs, practiceCatalog };
}

describe('the skill guide read', () => {
  it('a read replaced while the sign-in is proved reads nothing; the new one applies', async () => {
    loads.count = 0;
    const { shell, proofs, practiceCatalog } = fakeShell();
    const { result, rerender } = renderHook(({ id }) => usePracticeGuide(id, true, shell), { initialProps: { id: '1001' } });
    expect(proofs).toHaveLength(1);
    rerender({ id: '1002' });
    await act(async () => proofs[0]!.resolve());
    // Each replaced read would otherwise download the tutorial scripts and the catalogue once more.
    expect(practiceCatalog).not.toHaveBeenCalled();
    expect(loads.count).toBe(0);
    await act(async () => proofs[1]!.resolve());
    expect(practiceCatalog.mock.calls).toEqual([['1002']]);
    expect(result.current.value?.kind).toBe('ready');
  });

  it.each([
    ['no desktop window', false, catalogOf(20), '请在 macOS Pellory 助手中使用skill技能。'],
    ['a catalogue short of an entry', true, catalogOf(19), '安装包信息不完整，请重试。'],
  ])('%s: the read ends with the text the page shows', async (_case, desktop, catalog, message) => {
    const { shell, proofs, practiceCatalog } = fakeShell();
    practiceCatalog.mockResolvedValue(catalog);
    const { result } = renderHook(() => usePracticeGuide('1001', desktop, shell));
    await act(async () => proofs[0]!.resolve());
    expect(result.current.value).toEqual({ kind: 'error', message });
  });
});
