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

  cancelAll(): void {
    for (const { controller } of this.slots.values()) controller.abort();
    this.slots.clear();
  }
}
