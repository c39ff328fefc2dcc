// The console's one modal: focus moves into it when it opens, Tab and Shift+Tab stay inside it, and
// focus goes back to where it was when it closes, or to the page's main heading when that control is
// gone (a dialog that opened by itself over a page that has changed since). Escape and a click beside
// it close it only when the dialog offers `onDismiss` (a click beside it not when `dismissOnBackdrop`
// is false).
import { type ReactNode, type RefObject, useEffect, useRef, useState } from 'react';
import { giveFocusBack } from './focus';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

export function Dialog({
  labelledBy,
  onDismiss,
  initialFocus,
  className,
  returnFocus,
  dismissOnBackdrop = true,
  children,
}: {
  labelledBy: string;
  /** Escape and a click beside the dialog; none for a dialog that cannot be dismissed. */
  onDismiss?: () => void;
  /** Where focus goes on opening; else the first control, else the dialog itself. */
  initialFocus?: RefObject<HTMLElement | null>;
  className?: string;
  /** Where focus goes on closing when it is not where it was on opening (a control disabled meanwhile). */
  returnFocus?: HTMLElement | null;
  /** False for a dialog that Escape closes but a stray click beside it should not. */
  dismissOnBackdrop?: boolean;
  children: ReactNode;
}) {
  const boxRef = useRef<HTMLDivElement>(null);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  // Focus is placed once, when the dialog opens: the places asked for on the first render are the ones used.
  const [opening] = useState(() => ({ initialFocus, returnFocus }));

  useEffect(() => {
    const { initialFocus, returnFocus } = opening;
    const active = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const previous = returnFocus ?? active;
    const box = boxRef.current;
    const target = initialFocus?.current ?? box?.querySelector<HTMLElement>(FOCUSABLE) ?? box;
    target?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (!box) return;
      // Only the dialog on top (the last one opened) answers the keyboard.
      const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
      if (open[open.length - 1] !== box) return;
      if (event.key === 'Escape' && dismissRef.current) {
        event.preventDefault();
        dismissRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.offsetParent !== null || el === document.activeElement);
      if (items.length === 0) {
        event.preventDefault();
        box.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !box.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !box.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      giveFocusBack(previous);
    };
  }, [opening]);

  return (
    <div
      className="console-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && dismissOnBackdrop) dismissRef.current?.();
      }}
    >
      <div ref={boxRef} className={`console-dialog${className ? ` ${className}` : ''}`} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}
