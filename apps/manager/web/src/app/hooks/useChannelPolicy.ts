import { useEffect, useMemo, useSyncExternalStore } from 'react';
import type { AssistantApiClient } from '../../lib/apiClient';
import { type PolicyState, PolicyStore, type PriceQuote } from '../../lib/channelPolicy';

const LOADING: PolicyState = { status: 'loading', policy: null, saving: false, error: '' };
const noSubscription = () => () => undefined;
const loadingSnapshot = () => LOADING;

/**
 * The device's channel policy for the held session: one store per access token and device id, read
 * at once and again on every focus while the page is visible; and the price cache of that pair.
 */
export function useChannelPolicy(api: AssistantApiClient, token: string, deviceId: string) {
  const store = useMemo(() => (token && deviceId ? new PolicyStore(api, token, deviceId) : null), [api, token, deviceId]);
  // A new price cache for every access token and device id pair: the pair is the cache's key, not read.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const priceCache = useMemo(() => new Map<string, PriceQuote>(), [token, deviceId]);

  useEffect(() => {
    if (!store) return;
    void store.refresh();
    const onFocus = () => {
      if (document.visibilityState !== 'hidden') void store.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      store.dispose();
    };
  }, [store]);

  const state = useSyncExternalStore(store?.subscribe ?? noSubscription, store?.getSnapshot ?? loadingSnapshot);
  return { store, state, priceCache };
}
