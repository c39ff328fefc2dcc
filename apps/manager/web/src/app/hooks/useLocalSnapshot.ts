import { type MutableRefObject, useCallback, useEffect, useRef, useState } from 'react';
import type { DesktopCommandClient, OverviewSummary, RecentError } from '../../lib/desktopClient';
import { errorText } from '../../lib/errors';
import { asObject } from '../../lib/types';
import { type CapabilityStatus, isPreparingStage } from '../shellTypes';
import { useBridgeEvent } from './useBridgeEvent';

interface SnapshotDeps {
  capability: CapabilityStatus;
  capabilityRef: MutableRefObject<CapabilityStatus>;
  notify(text: string): void;
  setErrors(errors: RecentError[]): void;
  rereadRecentErrors(): void;
  /** From useCloudConnection: notes the account now, re-checks the connection when run. */
  startConnectionCheck(): () => Promise<void>;
}

/**
 * This machine's Codex state: the backend's overview, the install stage with its progress, and the
 * one-time notice when the assistant runs without administrator rights.
 */
export function useLocalSnapshot(desktop: DesktopCommandClient | null, deps: SnapshotDeps) {
  const { capability, capabilityRef, notify, setErrors, rereadRecentErrors, startConnectionCheck } = deps;
  const [overview, setOverview] = useState<OverviewSummary | null>(null);
  const [installStage, setInstallStage] = useState('checking');
  const [installPercent, setInstallPercent] = useState(0);
  const [downloadedBytes, setDownloadedBytes] = useState(0);
  const [totalBytes, setTotalBytes] = useState(0);
  const [adminNotice, setAdminNotice] = useState(false);
  const adminNoticeShown = useRef(false);

  const refreshLocalSnapshot = useCallback(
    async (showToast = false, force = false): Promise<void> => {
      if (!desktop) return;
      const cap = capabilityRef.current;
      if (cap === 'loading' || cap === 'error') return;
      const checkConnection = startConnectionCheck();
      let snapshot: { overview: OverviewSummary; errors: RecentError[] };
      try {
        snapshot = await desktop.loadSnapshot();
      } catch (error) {
        setInstallStage('failed_install');
        if (showToast) notify(errorText(error, '检查没有完成'));
        return;
      }
      setOverview(snapshot.overview);
      setErrors(snapshot.errors);
      if (snapshot.overview.isElevated === false && !adminNoticeShown.current) {
        adminNoticeShown.current = true;
        setAdminNotice(true);
      }
      await checkConnection();
      const o = snapshot.overview;
      setInstallStage((current) => {
        if (!force && isPreparingStage(current)) return current;
        if (current === 'blocked_compatibility' && !o.codexInstalled) return current;
        if (o.codexInstalled) return o.launchEntrypointReady && o.managementEntrypointReady ? 'ready' : 'failed_entrypoints';
        return 'not_installed';
      });
      if (showToast) notify(o.message);
    },
    [desktop, capabilityRef, notify, setErrors, startConnectionCheck],
  );

  useBridgeEvent(desktop, 'codex-install-progress', (payload) => {
    const p = asObject(payload);
    if (typeof p.state === 'string') setInstallStage(p.state);
    if (typeof p.percent === 'number') setInstallPercent(Math.floor(p.percent + 0.5));
    if (typeof p.downloadedBytes === 'number') setDownloadedBytes(p.downloadedBytes);
    if (typeof p.totalBytes === 'number') setTotalBytes(p.totalBytes);
  });

  // The snapshot once the platform is known.
  useEffect(() => {
    if (desktop && capability !== 'loading' && capability !== 'error') void refreshLocalSnapshot(false, false);
  }, [desktop, capability, refreshLocalSnapshot]);

  /** The install flow's own stage changes (platforms other than macOS); `reset` zeroes the progress. */
  const setInstallProgress = useCallback((stage: string, reset = false) => {
    setInstallStage(stage);
    if (reset) {
      setInstallPercent(0);
      setDownloadedBytes(0);
      setTotalBytes(0);
    }
  }, []);

  const repairEntrypoints = useCallback(async () => {
    if (!desktop) return;
    setInstallStage('repairing_entrypoints');
    try {
      const outcome = await desktop.repairEntrypoints();
      notify(outcome.message);
      if (outcome.status !== 'ok') {
        setInstallStage('failed_entrypoints');
        rereadRecentErrors();
      } else {
        await refreshLocalSnapshot(false, true);
      }
    } catch (error) {
      setInstallStage('failed_entrypoints');
      notify(error instanceof Error && error.message ? error.message : '启动入口修复没有完成');
    }
  }, [desktop, notify, rereadRecentErrors, refreshLocalSnapshot]);

  const closeAdminNotice = useCallback(() => setAdminNotice(false), []);

  return {
    overview,
    installStage,
    installPercent,
    downloadedBytes,
    totalBytes,
    adminNotice,
    closeAdminNotice,
    refreshLocalSnapshot,
    setInstallProgress,
    repairEntrypoints,
  };
}
