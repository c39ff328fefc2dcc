import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { errorText, isAbortError } from '../../lib/errors';
import {
  type AssistantAccount,
  type AssistantSession,
  type CreditPlan,
  EMPTY_USAGE_PAGE,
  type ServiceChannel,
  type UsagePage,
  type UsageSummary,
} from '../../lib/types';
import { type ConsoleServices, useSignal } from '../services';
import type { AccountStatus, ViewId } from '../shellTypes';

interface AccountDataDeps {
  session: AssistantSession | null;
  signInReady: boolean;
  viewRef: RefObject<ViewId>;
  notify(text: string): void;
}

type Slot = { isCurrent(): boolean };

/**
 * What the cloud service tells about the signed-in account: the account itself, plans, channels,
 * usage pages and the usage summary. Read when the sign-in is known, on every session change, and
 * quietly again on focus / online / visible.
 */
export function useAccountData({ api, manager, slots, signals }: ConsoleServices, { session, signInReady, viewRef, notify }: AccountDataDeps) {
  const [account, setAccount] = useState<AssistantAccount | null>(null);
  const [accountStatus, setAccountStatus] = useState<AccountStatus>('loading');
  const [plans, setPlans] = useState<CreditPlan[]>([]);
  const [channels, setChannels] = useState<ServiceChannel[]>([]);
  const [usage, setUsage] = useState<UsagePage>(EMPTY_USAGE_PAGE);
  const [usageSummary, setUsageSummary] = useState<UsageSummary | null>(null);
  const [usageError, setUsageError] = useState('');
  const [usageLoading, setUsageLoading] = useState(false);

  // Spans in the shared slots: 'accountSpan' is joined by every read for the held account and ends
  // when its data is dropped; 'usageRead' is one usage page read, ended by a newer one or another account.
  const heldAccountId = useRef('');
  const usageRef = useRef(usage);
  usageRef.current = usage;
  const token = session?.accessToken ?? '';
  const tokenRef = useRef(token);
  tokenRef.current = token;

  useSignal(signals.sessionChanged, 'account', (next) => {
    const nextId = next?.account.id ?? '';
    if (nextId !== heldAccountId.current) {
      heldAccountId.current = nextId;
      slots.cancel('usageRead');
      setUsageError('');
      setUsageLoading(false);
    }
  });
  useSignal(signals.accountReset, 'account', () => {
    slots.cancelAll();
    setAccount(null);
    setAccountStatus('loading');
    setPlans([]);
    setChannels([]);
    setUsage(EMPTY_USAGE_PAGE);
    setUsageSummary(null);
    setUsageError('');
    setUsageLoading(false);
  });

  const loadUsagePage = useCallback(
    async (page = 1, strict = false): Promise<void> => {
      const held = manager.current;
      if (!held) return;
      const t = held.accessToken;
      const read = slots.begin('usageRead');
      const accountSlot = slots.begin('account');
      const usageSlot = slots.begin('usage');
      const summarySlot = slots.begin('usageSummary');
      setUsageLoading(true);
      setUsageError('');
      const live = () => read.isCurrent() && manager.isCurrent(t) && tokenRef.current === t;
      const results = await Promise.allSettled([
        api.account(t, accountSlot.signal).then(
          (a) => {
            if (live() && accountSlot.isCurrent()) {
              setAccount(a);
              setAccountStatus('ready');
            }
          },
          (error: unknown) => {
            if (live() && accountSlot.isCurrent()) setAccountStatus('unavailable');
            throw error;
          },
        ),
        api.usage(t, page, 5, usageSlot.signal).then((p) => {
          if (live() && usageSlot.isCurrent()) setUsage(p);
        }),
        api.usageSummary(t, summarySlot.signal).then(
          (s) => {
            if (live() && summarySlot.isCurrent()) setUsageSummary(s);
          },
          (error: unknown) => {
            if (strict) throw error;
          },
        ),
      ]);
      const cancelled = !accountSlot.isCurrent() || !usageSlot.isCurrent() || !summarySlot.isCurrent() || !live();
      if (live()) setUsageLoading(false);
      if (cancelled) return;
      const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (failure) {
        const message = errorText(failure.reason, '消费记录暂时无法加载，请重试');
        setUsageError(message);
        throw new Error(message);
      }
    },
    [api, manager, slots],
  );

  /**
   * The reload after a chat answer: usage page 1 until its total grows past the one held before (at
   * most three reads, 400 ms and 800 ms apart), then the account; the summary alongside, its failure
   * read as no summary. Rejects when a read fails.
   */
  const refreshUsageAfterChat = useCallback(async (): Promise<void> => {
    const held = manager.current;
    if (!held) return;
    const t = held.accessToken;
    const before = usageRef.current.total;
    const accountSlot = slots.begin('account');
    const usageSlot = slots.begin('usage');
    const summarySlot = slots.begin('usageSummary');
    const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const usageAndAccount = (async () => {
      let page = await api.usage(t, 1, 5, usageSlot.signal);
      for (const wait of [400, 800]) {
        if (page.total > before) break;
        await pause(wait);
        page = await api.usage(t, 1, 5, usageSlot.signal);
      }
      return { page, account: await api.account(t, accountSlot.signal) };
    })();
    const summary = api.usageSummary(t, summarySlot.signal).catch(() => null);
    const [{ page, account: fresh }, nextSummary] = await Promise.all([usageAndAccount, summary]);
    if (!manager.isCurrent(t) || tokenRef.current !== t) return;
    if (accountSlot.isCurrent()) {
      setAccount(fresh);
      setAccountStatus('ready');
    }
    if (usageSlot.isCurrent()) setUsage(page);
    if (nextSummary && summarySlot.isCurrent()) setUsageSummary(nextSummary);
  }, [api, manager, slots]);

  const loadAccountSurfaces = useCallback(() => {
    const held = manager.current;
    if (!held) return;
    const t = held.accessToken;
    const span = slots.join('accountSpan');
    setAccountStatus('loading');
    let toastShown = false;
    const live = (slot: Slot) => span.isCurrent() && manager.isCurrent(t) && slot.isCurrent();
    const fail = (slot: Slot, error: unknown) => {
      if (!live(slot) || isAbortError(error)) return false;
      if (!toastShown) {
        toastShown = true;
        notify(errorText(error, '账户数据暂时无法加载，请重试'));
      }
      return true;
    };
    const accountSlot = slots.begin('account');
    api.account(t, accountSlot.signal).then(
      (a) => {
        if (!live(accountSlot)) return;
        setAccount(a);
        setAccountStatus('ready');
      },
      (error: unknown) => {
        if (fail(accountSlot, error)) setAccountStatus('unavailable');
      },
    );
    const plansSlot = slots.begin('plans');
    api.plans(t, plansSlot.signal).then(
      (p) => live(plansSlot) && setPlans(p),
      (error: unknown) => fail(plansSlot, error),
    );
    const channelsSlot = slots.begin('channels');
    api.channels(t, channelsSlot.signal).then(
      (c) => live(channelsSlot) && setChannels(c),
      (error: unknown) => fail(channelsSlot, error),
    );
    const usageSlot = slots.begin('usage');
    api.usage(t, 1, 5, usageSlot.signal).then(
      (p) => live(usageSlot) && setUsage(p),
      (error: unknown) => {
        if (fail(usageSlot, error)) setUsageError(errorText(error, '消费记录暂时无法加载，请重试'));
      },
    );
    const summarySlot = slots.begin('usageSummary');
    api.usageSummary(t, summarySlot.signal).then(
      (s) => live(summarySlot) && setUsageSummary(s),
      (error: unknown) => fail(summarySlot, error),
    );
  }, [api, manager, slots, notify]);

  /**
   * Reads everything again after a network problem (strictly: a failing summary counts); answers
   * apply only while `wanted()` holds. Resolves when every read has settled.
   */
  const reloadAll = useCallback(
    async (wanted: () => boolean): Promise<void> => {
      const held = manager.current;
      if (!held) return;
      const t = held.accessToken;
      const plansSlot = slots.begin('plans');
      const channelsSlot = slots.begin('channels');
      const live = (slot: Slot) => wanted() && manager.isCurrent(t) && slot.isCurrent();
      await Promise.allSettled([
        loadUsagePage(viewRef.current === 'usage' ? usageRef.current.page : 1, true),
        api.plans(t, plansSlot.signal).then((p) => live(plansSlot) && setPlans(p)),
        api.channels(t, channelsSlot.signal).then((c) => live(channelsSlot) && setChannels(c)),
      ]);
    },
    [api, manager, slots, viewRef, loadUsagePage],
  );

  // When the sign-in is known, and each time the session changes.
  useEffect(() => {
    if (signInReady && session) loadAccountSurfaces();
  }, [signInReady, session, loadAccountSurfaces]);

  // Quiet re-reads on focus / online / visible.
  useEffect(() => {
    const channelsAgain = () => {
      const held = manager.current;
      if (!held || !account) return;
      const t = held.accessToken;
      const span = slots.join('accountSpan');
      api.channels(t).then(
        (list) => {
          if (list.length && span.isCurrent() && manager.isCurrent(t)) setChannels(list);
        },
        () => undefined,
      );
    };
    const usageAgain = () => {
      if (document.visibilityState === 'hidden' || !manager.current) return;
      loadUsagePage(viewRef.current === 'usage' ? usageRef.current.page : 1).catch(() => undefined);
    };
    const onFocus = () => {
      channelsAgain();
      usageAgain();
    };
    const onVisible = () => {
      if (document.visibilityState === 'hidden') return;
      channelsAgain();
      usageAgain();
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('online', channelsAgain);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('online', channelsAgain);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [api, manager, slots, account, viewRef, loadUsagePage]);

  return { account, accountStatus, plans, channels, usage, usageSummary, usageError, usageLoading, loadUsagePage, reloadAll, refreshUsageAfterChat };
}
