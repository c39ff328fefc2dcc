// The console's start, as the window and the benchmarks see it: once the first view has been
// drawn with its handlers attached, the page dispatches "tessalo:interactive" on window (the
// manager's bridge reports it for the start-up benchmark).

export const INTERACTIVE_EVENT = 'tessalo:interactive';

/**
 * The longest the start sequence waits for the first view's frame. A window that starts hidden
 * draws no frame until it is shown; its start sequence must not wait for that.
 */
export const FIRST_VIEW_WAIT_MS = 250;

let announced = false;
let release: (() => void) | null = null;
let drawn: Promise<void> | null = null;

/**
 * Resolves once the first view is on screen (the interactive signal has gone out), or at the
 * latest FIRST_VIEW_WAIT_MS after it is first asked for. The start sequence's bridge commands wait
 * for it: their answers re-render the console, and that work belongs after the first frame, not
 * before it. Without a page (unit tests) it is resolved at once.
 */
export function firstViewDrawn(): Promise<void> {
  if (drawn) return drawn;
  if (typeof window === 'undefined') return (drawn = Promise.resolve());
  drawn = new Promise<void>((resolve) => {
    release = resolve;
    setTimeout(resolve, FIRST_VIEW_WAIT_MS);
  });
  return drawn;
}

/**
 * Called once the first view has committed: the signal goes out after the next frame has been
 * painted (a task queued from that frame's animation callback runs after its paint).
 */
export function announceInteractive(): void {
  if (announced || typeof window === 'undefined') return;
  announced = true;
  const send = () => {
    window.dispatchEvent(new Event(INTERACTIVE_EVENT));
    release?.();
    drawn ??= Promise.resolve();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(send, 0));
  else setTimeout(send, 0);
}
