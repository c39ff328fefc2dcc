import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The start sequence's commands wait for the first view's frame; a window that draws no frame
// (started hidden) must still get its commands sent.
describe('commands asked for during the first render', () => {
  let frames: (() => void)[];
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('window', { dispatchEvent: vi.fn() });
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  async function client() {
    const { DesktopCommandClient } = await import('../lib/desktopClient');
    const first = await import('../lib/firstView');
    const sent: string[] = [];
    const bridge = { invoke: async (name: string) => (sent.push(name), '{"status":"ok"}'), listen: async () => () => {}, openDialog: async () => 'null' };
    return { desktop: new DesktopCommandClient(bridge), first, sent };
  }

  it.each([
    ['drawn: they go out right after the interactive signal, in call order', true, 0],
    ['never drawn: they go out after the longest wait', false, 1],
  ])('%s', async (_name, drawsFrame, extraWaits) => {
    const { desktop, first, sent } = await client();
    const calls = [desktop.call('desktop_capabilities'), desktop.call('load_assistant_session')];
    first.announceInteractive();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]); // nothing before the first frame (or the wait) has passed
    if (drawsFrame) {
      frames.splice(0).forEach((f) => f());
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(extraWaits * first.FIRST_VIEW_WAIT_MS);
    await Promise.all(calls);
    expect(sent).toEqual(['desktop_capabilities', 'load_assistant_session']);
    // Once the first view is out, a command goes out at once.
    const later = desktop.call('load_overview');
    await vi.advanceTimersByTimeAsync(0);
    await later;
    expect(sent.at(-1)).toBe('load_overview');
  });
});
