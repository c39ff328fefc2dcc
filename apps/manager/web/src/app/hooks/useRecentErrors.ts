import { useCallback, useState } from 'react';
import type { DesktopCommandClient, DiagnosticsUpload, RecentError } from '../../lib/desktopClient';

/** The recent errors of the backend's log, and their upload for the support team. */
export function useRecentErrors(desktop: DesktopCommandClient | null, notify: (text: string) => void) {
  const [errors, setErrors] = useState<RecentError[]>([]);

  const rereadRecentErrors = useCallback(() => {
    desktop?.readRecentErrors().then(setErrors, () => undefined);
  }, [desktop]);

  const sendDiagnostics = useCallback(async (): Promise<DiagnosticsUpload> => {
    if (!desktop) {
      return { status: 'failed', message: '请在 Pellory 助手桌面窗口中上传', selectedEvents: 0, uploadedEvents: 0, pendingEvents: 0 };
    }
    const answer = await desktop.sendDiagnostics();
    notify(answer.message);
    return answer;
  }, [desktop, notify]);

  return { errors, setErrors, rereadRecentErrors, sendDiagnostics };
}
