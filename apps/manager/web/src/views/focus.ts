// Where focus goes once a control's work is over: back to the control, or to the page's main
// heading when the control is gone. A dialog gives focus back this way when it closes; a control
// that is disabled while its request runs (and so drops focus) gets it back when the view has
// settled.
import { useCallback, useEffect, useState } from 'react';

/** The id of the page's main heading, which takes focus when there is no control to give it back to. */
export const PAGE_HEADING_ID = 'console-page-title';

/** How long a control disabled at this moment is waited for before focus is left where it is. */
const REENABLE_WAIT_MS = 10_000;

/**
 * Focus goes back to `target`, or to the page's main heading when `target` is gone. A control that is
 * disabled at this moment (the close reloads what it acts on) gets it as soon as it is enabled again,
 * unless focus has gone somewhere else by then.
 */
export function giveFocusBack(target: HTMLElement | null): void {
  if (!target?.isConnected) {
    // Only when nothing holds focus: the close may itself have moved it somewhere on purpose.
    const holder = document.activeElement;
    if (holder === null || holder === document.body) document.getElementById(PAGE_HEADING_ID)?.focus();
    return;
  }
  target.focus();
  if (document.activeElement === target || !target.matches(':disabled')) return;
  const observer = new MutationObserver(() => {
    if (target.matches(':disabled')) return;
    stop();
    const holder = document.activeElement;
    if (target.isConnected && (holder === null || holder === document.body)) target.focus();
  });
  const timer = window.setTimeout(() => stop(), REENABLE_WAIT_MS);
  const stop = () => {
    observer.disconnect();
    window.clearTimeout(timer);
  };
  observer.observe(target, { attributes: true, attributeFilter: ['disabled'] });
}

/**
 * For controls that are disabled while their request runs: `returnAfter(control, work)` waits for
 * the work, then, once `settled` holds (the view has read back what the work changed), gives focus
 * back to the control, or to the page heading when it is gone. Focus the user has put somewhere
 * meanwhile stays there.
 */
export function useFocusReturn(settled: boolean): (control: HTMLElement, work: Promise<unknown>) => Promise<void> {
  const [pending, setPending] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (!pending || !settled) return;
    setPending(null);
    const holder = document.activeElement;
    if (holder === null || holder === document.body || holder === pending) giveFocusBack(pending);
  }, [pending, settled]);

  return useCallback(async (control: HTMLElement, work: Promise<unknown>) => {
    try {
      await work;
    } finally {
      setPending(control);
    }
  }, []);
}
