// The console's start, as the window and the benchmarks see it: once the first view has been
// drawn with its handlers attached, the page dispatches "tessalo:interactive" on window (the
// manager's bridge reports it for the start-up benchmark), and work that the first view does not
// need runs from then on.

export const INTERACTIVE_EVENT = 'tessalo:interactive';

let interactive = false;
const waiting: (() => void)[] = [];

/**
 * Called once the first view has committed: the signal goes out after the next frame has been
 * painted (a task queued from that frame's animation callback runs after its paint).
 */
export function announceInteractive(): void {
  if (interactive || typeof window === 'undefined') return;
  const done = () => {
    if (interactive) return;
    interactive = true;
    window.dispatchEvent(new Event(INTERACTIVE_EVENT));
    for (const task of waiting.splice(0)) task();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(done, 0));
  // A hidden page draws no frames; deferred work must not wait for one forever.
  setTimeout(done, 1000);
}

/** Runs `task` once the first view is interactive (at once when it already is). */
export function afterFirstView(task: () => void): void {
  if (interactive) task();
  else waiting.push(task);
}
