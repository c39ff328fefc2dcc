// The console's start, as the window and the benchmarks see it: once the first view has been
// drawn with its handlers attached, the page dispatches "tessalo:interactive" on window (the
// manager's bridge reports it for the start-up benchmark).

export const INTERACTIVE_EVENT = 'tessalo:interactive';

let announced = false;

/**
 * Called once the first view has committed: the signal goes out after the next frame has been
 * painted (a task queued from that frame's animation callback runs after its paint).
 */
export function announceInteractive(): void {
  if (announced || typeof window === 'undefined') return;
  announced = true;
  const send = () => window.dispatchEvent(new Event(INTERACTIVE_EVENT));
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(send, 0));
  else setTimeout(send, 0);
}
