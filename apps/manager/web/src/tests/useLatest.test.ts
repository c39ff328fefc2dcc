// @vitest-environment happy-dom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useLatest, useResource } from '../app/hooks/useLatest';

/** A read the test answers by hand, with the signal it was given. */
interface Read {
  key: string;
  signal: AbortSignal;
  answer(value: string): Promise<void>;
  fail(): Promise<void>;
}

function reader() {
  const reads: Read[] = [];
  const load = (key: string) => (signal: AbortSignal) =>
    new Promise<string>((resolve, reject) => {
      reads.push({
        key,
        signal,
        answer: (value) => act(async () => resolve(value)),
        fail: () => act(async () => reject(new Error('refused'))),
      });
    });
  return { reads, load };
}

describe('useLatest', () => {
  it('a new request of a key cancels the one before; other keys run on; the component going cancels the rest', () => {
    const { result, rerender, unmount } = renderHook(() => useLatest());
    const first = result.current.begin('catalog');
    const other = result.current.begin('plans');
    rerender();
    const second = result.current.begin('catalog'); // the same slots across renders
    expect(first.signal.aborted).toBe(true);
    expect(first.isCurrent()).toBe(false);
    expect(second.isCurrent()).toBe(true);
    expect(other.isCurrent()).toBe(true); // keys are independent
    unmount();
    expect([second.signal.aborted, other.signal.aborted]).toEqual([true, true]); // nothing outlives the view
  });
});

describe('useResource', () => {
  it('applies only the latest read: an earlier answer arriving late changes nothing', async () => {
    const { reads, load } = reader();
    const { result, rerender } = renderHook(({ key }) => useResource(load(key), [key], { initial: 'none' }), { initialProps: { key: 'a' } });
    expect(result.current.loading).toBe(true);
    rerender({ key: 'b' });
    expect(reads.map((r) => r.key)).toEqual(['a', 'b']);
    expect(reads[0]!.signal.aborted).toBe(true); // the replaced read is told to stop

    await reads[1]!.answer('answer b');
    await reads[0]!.answer('answer a');
    expect(result.current.value).toBe('answer b'); // "a" answered last but was replaced
    expect(result.current.loading).toBe(false);
  });

  it('a read that outlives its component is cancelled and applies nothing', async () => {
    const { reads, load } = reader();
    const { result, unmount } = renderHook(() => useResource(load('a'), [], { initial: 'none' }));
    unmount();
    expect(reads[0]!.signal.aborted).toBe(true);
    await reads[0]!.answer('late');
    expect(result.current.value).toBe('none'); // no state set after unmount
  });

  it('without anything to read: nothing runs, and the value is dropped or kept as asked', async () => {
    for (const keep of [false, true]) {
      const { reads, load } = reader();
      const { result, rerender } = renderHook(({ on }) => useResource(on ? load('a') : null, [on], { initial: 'none', keep }), {
        initialProps: { on: true },
      });
      await reads[0]!.answer('read');
      rerender({ on: false });
      expect(reads).toHaveLength(1);
      expect(result.current.loading).toBe(false);
      expect(result.current.value).toBe(keep ? 'read' : 'none'); // keep: the support card stays between visits
      rerender({ on: true });
      expect(result.current.value).toBe(keep ? 'read' : 'none'); // and stays while it is read again
    }
  });

  it('a failed read says so; reload reads again with the same inputs and clears the failure', async () => {
    const { reads, load } = reader();
    const { result } = renderHook(() => useResource(load('a'), ['a'], { initial: 'none' }));
    await reads[0]!.fail();
    expect(result.current).toMatchObject({ failed: true, loading: false, value: 'none' });
    act(() => result.current.reload());
    expect(reads).toHaveLength(2);
    expect(result.current).toMatchObject({ failed: false, loading: true });
    await reads[1]!.answer('second');
    expect(result.current).toMatchObject({ failed: false, loading: false, value: 'second' });
  });

  it('a start with nothing to read renders once', () => {
    let renders = 0;
    renderHook(() => {
      renders += 1;
      return useResource(null, [], { initial: [] as string[] });
    });
    // The console's first view is drawn by its first render; a second one before the first frame
    // would cost its start time.
    expect(renders).toBe(1);
  });
});
