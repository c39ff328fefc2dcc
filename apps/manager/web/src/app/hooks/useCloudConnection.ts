import { useCallback, useEffect, useRef, useState } from 'react';
import type { PelloryConnectionRecord } from '../../lib/desktopClient';
import { errorText } from '../../lib/errors';
import { browserInstallationId } from '../../lib/storage';
import type { AssistantSession } from '../../lib/types';
import { type ConsoleServices, useSignal } from '../services';
import { useLatest } from './useLatest';

/**
 * The cloud service's connection on this machine: provisioned on demand before a launch, re-checked
 * with every local snapshot, and in the background by useBackgroundProvisioning.
 */
export function useCloudConnection({ manager, gate, desktop, signals }: ConsoleServices, notify: (text: string) => void) {
  const [connected, setConnected] = useState(false);
  const [deviceId, setDeviceId] = useState(() => (desktop ? '' : browserInstallationId()));
  const connectedRef = useRef(connected);
  connectedRef.current = connected;
  // A check's connection state applies only while the account it started under is held: dropping
  // its data ends the span. The installation id it answers names this machine, not the account.
  const checks = useLatest();

  useSignal(signals.accountReset, 'connection', () => {
    checks.cancel('account');
    setConnected(false);
  });

  const adoptConnection = useCallback((record: PelloryConnectionRecord) => {
    setConnected(true);
    if (record.installationId) setDeviceId(record.installationId);
  }, []);

  /** Notes the account now; the returned step re-reads the connection and applies it while the account is unchanged. */
  const startCheck = useCallback(() => {
    const span = checks.join('account');
    return async (): Promise<void> => {
      if (!desktop) return;
      try {
        const record = await desktop.checkPellory();
        // Kept whichever account now holds the console: a sign-in or the start's read of the
        // stored sign-in that lands during the check must not leave the device without its id
        // (the channel policy cannot be read without it, and nothing else asks for it again
        // when the connection cannot be provisioned).
        if (record.installationId) setDeviceId(record.installationId);
        if (!span.isCurrent()) return;
        setConnected(record.connected);
      } catch {
        if (!span.isCurrent()) return;
        setConnected(false);
      }
    };
  }, [desktop, checks]);

  const ensurePelloryConnection = useCallback(async (): Promise<boolean> => {
    if (!desktop) return false;
    const held = manager.current;
    if (!held) {
      notify('请先登录Pellory，再配置 Codex。');
      return false;
    }
    if (connectedRef.current) return true;
    const t = held.accessToken;
    try {
      const record = await gate.run(t, (current) => desktop.provisionPellory(current));
      if (!manager.isCurrent(t)) return false;
      if (record.status !== 'ok' || !record.connected) {
        notify(record.message || 'Pellory连接配置失败');
        return false;
      }
      adoptConnection(record);
      notify('连接已准备，启动 Codex 时应用配置。');
      return true;
    } catch (error) {
      notify(errorText(error, 'Pellory连接配置失败'));
      return false;
    }
  }, [desktop, gate, manager, notify, adoptConnection]);

  return { connected, deviceId, startCheck, ensurePelloryConnection, adoptConnection };
}

/**
 * Provisions the connection in the background whenever a session is held and each time it changes;
 * failures are ignored, and a further change or unmount cancels the run.
 */
export function useBackgroundProvisioning(
  { gate, desktop }: ConsoleServices,
  session: AssistantSession | null,
  adoptConnection: (record: PelloryConnectionRecord) => void,
) {
  const provisions = useLatest();
  useEffect(() => {
    if (!desktop || !session) return;
    const slot = provisions.begin('provision');
    const t = session.accessToken;
    gate.run(t, (current) => desktop.provisionPellory(current), slot.signal).then(
      (record) => {
        if (!slot.isCurrent()) return;
        if (record.status === 'ok' && record.connected) adoptConnection(record);
      },
      () => undefined,
    );
    return () => slot.cancel();
  }, [desktop, gate, session, adoptConnection, provisions]);
}
