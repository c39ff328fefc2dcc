// The console's one request primitive: requests of which only the latest answer applies.
import { type DependencyList, useCallback, useEffect, useState } from 'react';
import { RequestSlots } from '../../lib/requestSlots';

/**
 * The calling component's own request slots: `begin(key)` cancels that key's previous request and
 * returns the new one's slot; every request still running is cancelled when the component goes.
 */
export function useLatest(): RequestSlots {
  const [slots] = useState(() => new RequestSlots());
  useEffect(() => () => slots.cancelAll(), [slots]);
  return slots;
}

export interface Resource<T> {
  value: T;
  loading: boolean;
  /** The latest read failed (a cancelled read is no failure). */
  failed: boolean;
  /** Reads again with the same inputs. */
  reload(): void;
}

interface ResourceOptions<T> {
  /** The value before the first answer. */
  initial: T;
  /**
   * Keep the latest answer while nothing is read (`load` is null) and while a new read runs; by
   * default every change of `deps` starts again from `initial`.
   */
  keep?: boolean;
}

/**
 * A value read by `load` whenever `deps` change (and on `reload()`); `load` null reads nothing. Only
 * the latest read applies its answer: a change of `deps`, a reload or the component going cancels
 * the read before it (its signal aborts, and whatever it answers later is dropped).
 */
export function useResource<T>(
  load: ((signal: AbortSignal) => Promise<T>) | null,
  deps: DependencyList,
  { initial, keep = false }: ResourceOptions<T>,
): Resource<T> {
  const slots = useLatest();
  // The first render's `initial` is the one start value: dropping an answer never sets a value
  // that only differs by identity.
  const [start] = useState(initial);
  const [value, setValue] = useState<T>(start);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const [revision, setRevision] = useState(0);

  useEffect(() => {
    if (!keep) setValue(start);
    setFailed(false);
    if (!load) {
      slots.cancelAll();
      setLoading(false);
      return;
    }
    const slot = slots.begin('read');
    setLoading(true);
    load(slot.signal).then(
      (answer) => {
        if (!slot.isCurrent()) return;
        setValue(answer);
        setLoading(false);
      },
      () => {
        if (!slot.isCurrent()) return;
        setFailed(true);
        setLoading(false);
      },
    );
    return () => slot.cancel();
    // `load` is read as of the render whose `deps` changed; `keep` is fixed per use.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, revision, slots, start]);

  const reload = useCallback(() => setRevision((r) => r + 1), []);
  return { value, loading, failed, reload };
}
