// One live request per key: a newer request of the same key cancels the older one.

export interface RequestSlot {
  signal: AbortSignal;
  cancel(): void;
  isCurrent(): boolean;
}

export class RequestSlots {
  private readonly slots = new Map<string, { controller: AbortController; slot: RequestSlot }>();

  begin(key: string): RequestSlot {
    this.slots.get(key)?.controller.abort();
    const controller = new AbortController();
    const slot: RequestSlot = {
      signal: controller.signal,
      cancel: () => controller.abort(),
      isCurrent: () => !controller.signal.aborted && this.slots.get(key)?.slot === slot,
    };
    this.slots.set(key, { controller, slot });
    return slot;
  }

  /**
   * The key's running slot, or a new one when none runs: work that shares one span (everything read
   * for the held account) joins it, and `cancel(key)` or `cancelAll()` ends the span for all of it.
   */
  join(key: string): RequestSlot {
    const held = this.slots.get(key)?.slot;
    return held?.isCurrent() ? held : this.begin(key);
  }

  cancel(key: string): void {
    this.slots.get(key)?.controller.abort();
    this.slots.delete(key);
  }

  cancelAll(): void {
    for (const { controller } of this.slots.values()) controller.abort();
    this.slots.clear();
  }
}
