import { useCallback, useEffect, useRef, useState } from 'react';
import { type AssistantUpdateRecord, type DesktopCommandClient, mergeUpdateRecord, parseAnswer } from '../../lib/desktopClient';
import { errorText } from '../../lib/errors';
import { asObject } from '../../lib/types';
import { useBridgeEvent } from './useBridgeEvent';

const TRIGGER_GAP_MS = 1_500;

/** The assistant's own update record: checked at start, on focus / online / visible, and on request. */
export function useUpdate(desktop: DesktopCommandClient | null, notify: (text: string) => void) {
  const [updateRecord, setUpdateRecord] = useState<AssistantUpdateRecord | null>(null);
  // On the desktop the start's automatic check begins with the first view: it is held as running
  // from the first render, so starting it changes nothing and costs no second render at start.
  const [updateChecking, setUpdateChecking] = useState(desktop !== null);
  const lastTrigger = useRef(0);

  const checkForUpdate = useCallback(
    async (automatic = false, force = false): Promise<AssistantUpdateRecord | null> => {
      if (!desktop) return null;
      setUpdateChecking(true);
      try {
        const record = await desktop.checkAssistantUpdate(automatic, force);
        setUpdateRecord((held) => mergeUpdateRecord(held, record as unknown as Record<string, unknown>));
        return record;
      } catch (error) {
        if (!automatic) notify(errorText(error, '检查更新没有完成'));
        return null;
      } finally {
        setUpdateChecking(false);
      }
    },
    [desktop, notify],
  );

  const recordRef = useRef(updateRecord);
  recordRef.current = updateRecord;

  /** Starts the held record's update; the answer is merged and its message shown. Without a ticket, nothing. */
  const startUpdate = useCallback(async (): Promise<void> => {
    const ticket = recordRef.current?.updateTicket;
    if (!desktop || !ticket) return;
    try {
      const record = await desktop.startAssistantUpdate(ticket);
      setUpdateRecord((held) => mergeUpdateRecord(held, record as unknown as Record<string, unknown>));
      if (record.message) notify(record.message);
    } catch {
      // a failed start leaves the record as it is
    }
  }, [desktop, notify]);

  // At start and on focus / online / visible, at most one automatic check per 1.5 s.
  useEffect(() => {
    if (!desktop) return;
    lastTrigger.current = Date.now();
    void checkForUpdate(true, true);
    const trigger = () => {
      if (document.visibilityState === 'hidden') return;
      const now = Date.now();
      if (now - lastTrigger.current < TRIGGER_GAP_MS) return;
      lastTrigger.current = now;
      void checkForUpdate(true, true);
    };
    window.addEventListener('focus', trigger);
    window.addEventListener('online', trigger);
    document.addEventListener('visibilitychange', trigger);
    return () => {
      window.removeEventListener('focus', trigger);
      window.removeEventListener('online', trigger);
      document.removeEventListener('visibilitychange', trigger);
    };
  }, [desktop, checkForUpdate]);

  useBridgeEvent(desktop, 'assistant-update-progress', (payload) =>
    setUpdateRecord((held) => mergeUpdateRecord(held, asObject(parseAnswer(payload)) as Record<string, unknown>)),
  );

  return { updateRecord, updateChecking, checkForUpdate, startUpdate };
}
