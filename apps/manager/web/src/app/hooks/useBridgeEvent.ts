import { useEffect, useRef } from 'react';
import type { DesktopCommandClient } from '../../lib/desktopClient';

/** Listens to one backend event while mounted; the handler of the latest render receives it. */
export function useBridgeEvent(desktop: DesktopCommandClient | null, event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    let unlisten: (() => void) | null = null;
    desktop.listen(event, (payload) => latest.current(payload)).then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [desktop, event]);
}
