import { useCallback, useEffect, useState } from 'react';

const TOAST_MS = 2_400;
const LEAVE_MS = 180;

/** The one toast line at the bottom of the frame. */
export function useToast() {
  const [toast, setToast] = useState('');
  const [toastKey, setToastKey] = useState(0);
  const [leaving, setLeaving] = useState(false);

  const notify = useCallback((text: string) => {
    setToast(text);
    setToastKey((k) => k + 1);
  }, []);

  // The toast fades out (0.18 s) before its text is cleared, 2.4 s after it was last set.
  useEffect(() => {
    if (!toast) return;
    setLeaving(false);
    const leave = setTimeout(() => setLeaving(true), TOAST_MS - LEAVE_MS);
    const clear = setTimeout(() => setToast(''), TOAST_MS);
    return () => {
      clearTimeout(leave);
      clearTimeout(clear);
    };
  }, [toast, toastKey]);

  return { toast, leaving, notify };
}
