import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { NOTICE_SOURCES, REQUEST_STATE_EVENT, type RequestState } from '../../lib/requestState';
import { type ConsoleServices, useSignal } from '../services';
import { useLatest } from './useLatest';

interface NetworkDeps {
  notify(text: string): void;
  /** From useAccountData: reads everything again; answers apply only while `wanted()` holds. */
  reloadAll(wanted: () => boolean): Promise<void>;
}

/** The network notice: the request-state tracker fed from the API client's events, and its refresh. */
export function useNetworkNotice({ tracker, manager, signals }: ConsoleServices, { notify, reloadAll }: NetworkDeps) {
  const network = useSyncExternalStore(tracker.subscribe, tracker.getSnapshot);
  const [networkRefreshing, setNetworkRefreshing] = useState(false);
  // A refresh applies only while its slot is current: a newer refresh or an account reset ends it.
  const refreshes = useLatest();

  useSignal(signals.accountReset, 'network', () => {
    refreshes.cancel('refresh');
    setNetworkRefreshing(false);
  });

  const refreshNetwork = useCallback(async () => {
    if (!manager.current) {
      window.location.reload();
      return;
    }
    const slot = refreshes.begin('refresh');
    setNetworkRefreshing(true);
    await reloadAll(slot.isCurrent);
    if (!slot.isCurrent()) return;
    const snap = tracker.getSnapshot();
    // A source that still raises the notice keeps "数据已更新" unsaid.
    const failingNotice = snap.failures.some((f) => f.source in NOTICE_SOURCES);
    if (!snap.offline && !failingNotice) notify('数据已更新');
    setNetworkRefreshing(false);
  }, [manager, tracker, reloadAll, notify, refreshes]);
  const refreshRef = useRef(refreshNetwork);
  refreshRef.current = refreshNetwork;

  // Feed the tracker; follow the browser's online state.
  useEffect(() => {
    const onState = (event: Event) => tracker.receive((event as CustomEvent<RequestState>).detail);
    const offline = () => tracker.setOffline(true);
    const online = () => {
      tracker.setOffline(false);
      if (manager.current) void refreshRef.current();
    };
    window.addEventListener(REQUEST_STATE_EVENT, onState);
    window.addEventListener('offline', offline);
    window.addEventListener('online', online);
    return () => {
      window.removeEventListener(REQUEST_STATE_EVENT, onState);
      window.removeEventListener('offline', offline);
      window.removeEventListener('online', online);
    };
  }, [tracker, manager]);

  return { network, networkRefreshing, refreshNetwork };
}
