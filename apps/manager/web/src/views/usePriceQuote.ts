// The price quote of one model for the held session and device, with the policy store's state: what
// the price page shows and how it changes the policy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest } from '../app/hooks/useLatest';
import type { AssistantApiClient } from '../lib/apiClient';
import { type PolicyState, type PolicyStore, type PriceQuote, quoteFromAnswer } from '../lib/channelPolicy';
import { errorText, isAbortError } from '../lib/errors';

interface Loaded {
  key: string;
  quote: PriceQuote | null;
  error: string;
  loading: boolean;
}

export function usePriceQuote(
  api: AssistantApiClient,
  token: string,
  deviceId: string,
  model: string | null,
  store: PolicyStore | null,
  policy: PolicyState,
  cache: Map<string, PriceQuote>,
) {
  const [revision, setRevision] = useState(0);
  const identity = `${token}\n${deviceId}\n${model ?? ''}`;
  const key = `${identity}\n${revision}`;
  const [loaded, setLoaded] = useState<Loaded>({ key: '', quote: null, error: '', loading: false });
  const reads = useLatest();
  const identityRef = useRef(identity);
  identityRef.current = identity;

  useEffect(() => {
    if (!token || !model) {
      setLoaded({ key, quote: null, error: '', loading: false });
      return;
    }
    const slot = reads.begin('quote');
    const cached = cache.get(model) ?? null;
    setLoaded({ key, quote: cached, error: '', loading: true });
    api.pricing(token, model, slot.signal).then(
      (data) => {
        if (!slot.isCurrent()) return;
        const quote = quoteFromAnswer(data);
        cache.set(model, quote);
        setLoaded({ key, quote, error: '', loading: false });
      },
      (error: unknown) => {
        if (!slot.isCurrent() || isAbortError(error)) return;
        setLoaded({ key, quote: cache.get(model) ?? null, error: errorText(error, '价格读取失败'), loading: false });
      },
    );
    return () => slot.cancel();
  }, [api, token, model, key, cache, reads]);

  // A re-read on every window focus.
  useEffect(() => {
    const onFocus = () => setRevision((n) => n + 1);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  // The device gets its first policy as soon as the page is shown.
  useEffect(() => {
    if (policy.status === 'unbound' && !policy.saving) void store?.initialize();
  }, [policy.status, policy.saving, store]);

  const stale = loaded.key !== key || loaded.loading;
  const quote = loaded.key === key || loaded.loading ? loaded.quote : (model ? (cache.get(model) ?? null) : null);
  const error = policy.error || (loaded.key === key ? loaded.error : '');

  const save = useCallback(
    async (mode: 'auto' | 'manual', channel?: string) => {
      if (!quote || stale || error || policy.status !== 'ready' || policy.saving || !store) return;
      const asked = identity;
      const expiry = Date.parse(quote.expiresAt);
      if (!Number.isFinite(expiry) || expiry <= Date.now()) {
        setRevision((n) => n + 1);
        return;
      }
      const priceVersion = channel ? quote.channels.find((c) => c.code === channel)?.priceVersion : undefined;
      await store.save({ mode, channel, model: quote.modelId, price_version: priceVersion || undefined });
      if (identityRef.current === asked) setRevision((n) => n + 1);
    },
    [quote, stale, error, policy.status, policy.saving, store, identity],
  );

  const refresh = useCallback(() => {
    setRevision((n) => n + 1);
    void store?.refresh();
  }, [store]);

  return { quote, policy: policy.policy, error, loading: stale || policy.status === 'loading', saving: policy.saving, save, refresh };
}
