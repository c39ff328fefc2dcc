// The recharge page's orders: the active list, the history, the order held in the payment dialog, its
// follow-up until it is credited, and the buy / cancel / pay actions. The page itself only shows them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest } from '../app/hooks/useLatest';
import type { ShellApi } from '../app/shellTypes';
import { AssistantApiError, errorText } from '../lib/errors';
import {
  type BalanceOrder,
  followedEntry,
  heldAfterList,
  historyOrders,
  isCrediting,
  legacyOrderKey,
  mergeOrder,
  orderFromCreation,
  orderFromItem,
  pollDecision,
  sameAmount,
} from '../lib/recharge';
import type { RequestSlots } from '../lib/requestSlots';
import { removeStored } from '../lib/storage';
import type { CreditPlan } from '../lib/types';

const HISTORY_PAGE_SIZE = 5;

interface BalanceOrdersDeps {
  accountId: string;
  token: string;
  desktop: boolean;
  shell: Pick<ShellApi, 'api' | 'desktopClient' | 'frame' | 'account'>;
}

// Keys in the page's slots. 'view' lasts as long as the page; 'list' is one read of the active orders
// (a newer read, or a change that makes its answer stale, ends it); 'follow' is the follow-up of the
// held order, ended when that order is cleared, replaced by a new one or cancelled.
const VIEW = 'view';
const LIST = 'list';
const FOLLOW = 'follow';

export function useBalanceOrders({ accountId, token, desktop, shell }: BalanceOrdersDeps) {
  const { api } = shell;
  const { notify } = shell.frame;
  const slots = useLatest();
  const [active, setActive] = useState<BalanceOrder[]>([]);
  const [ordersLoading, setOrdersLoading] = useState(false);
  const [ordersError, setOrdersError] = useState('');
  const [history, setHistory] = useState<BalanceOrder[]>([]);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [historyPage, setHistoryPage] = useState(1);
  const [current, setCurrent] = useState<BalanceOrder | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dialogError, setDialogError] = useState('');
  const [cancellingId, setCancellingId] = useState<number | null>(null);
  const [creatingPlanId, setCreatingPlanId] = useState<string | null>(null);
  const currentRef = useRef(current);
  currentRef.current = current;
  const creating = useRef(false);

  // The old locally kept order is never read again: gone on opening and whenever the current order changes.
  useEffect(() => {
    if (accountId) removeStored('local', legacyOrderKey(accountId));
  }, [accountId, current]);

  const clearCurrent = useCallback(() => {
    slots.cancel(FOLLOW);
    setCurrent(null);
    setDialogOpen(false);
  }, [slots]);

  const dropActive = useCallback(
    (id: number) => {
      slots.cancel(LIST);
      setActive((list) => list.filter((o) => o.id !== id));
    },
    [slots],
  );

  const loadActiveOrders = useCallback(async (): Promise<BalanceOrder[] | null> => {
    const read = slots.begin(LIST);
    setOrdersLoading(true);
    setOrdersError('');
    try {
      const items = (await api.activeBalanceOrders(token)).map(orderFromItem);
      if (!read.isCurrent()) return null;
      setActive(items);
      const held = currentRef.current;
      const next = heldAfterList(held, items);
      if (next !== held) setCurrent(next);
      return items;
    } catch (error) {
      if (read.isCurrent()) setOrdersError(errorText(error, '待支付订单加载失败'));
      return null;
    } finally {
      if (read.isCurrent()) setOrdersLoading(false);
    }
  }, [api, token, slots]);

  const loadHistory = useCallback(async () => {
    const view = slots.join(VIEW);
    setHistoryLoading(true);
    try {
      const all = historyOrders(await api.balanceOrderHistory(token));
      if (!view.isCurrent()) return;
      setHistory(all);
      setHistoryPage((page) => Math.min(page, Math.max(1, Math.ceil(all.length / HISTORY_PAGE_SIZE))));
    } catch (error) {
      if (view.isCurrent()) notify(errorText(error, '充值记录暂时无法加载'));
    } finally {
      if (view.isCurrent()) setHistoryLoading(false);
    }
  }, [api, token, notify, slots]);

  useEffect(() => {
    if (!token) return;
    void loadActiveOrders();
    void loadHistory();
  }, [token, loadActiveOrders, loadHistory]);

  useOrderFollowUp(slots, current, {
    read: useCallback(async () => (await api.balanceOrders(token)).map(orderFromItem), [api, token]),
    failed: useCallback((error: unknown) => setDialogError(errorText(error, '付款状态暂时无法确认')), []),
    answered: useCallback(() => setDialogError(''), []),
    completed: useCallback(
      async (order: BalanceOrder) => {
        const view = slots.join(VIEW);
        let message = '充值成功，模型额度已更新';
        try {
          await shell.account.loadUsagePage(1);
        } catch {
          message = '付款已确认，模型额度暂未刷新，请稍后重新进入充值页面';
        }
        if (!view.isCurrent()) return;
        void loadHistory();
        dropActive(order.id);
        clearCurrent();
        notify(message);
      },
      [shell, slots, loadHistory, dropActive, clearCurrent, notify],
    ),
    outlasted: useCallback((order: BalanceOrder) => {
      setCurrent(order);
      setDialogError('付款已确认，模型额度仍在到账，请稍后重新进入充值页面查看');
    }, []),
    ended: useCallback(
      (order: BalanceOrder, expired: boolean) => {
        dropActive(order.id);
        clearCurrent();
        notify(expired ? '当前订单已过期，请重新选择额度包付款' : '当前订单已失效，请重新选择额度包付款');
      },
      [dropActive, clearCurrent, notify],
    ),
    moved: useCallback(
      (order: BalanceOrder) => {
        setCurrent(order);
        if (isCrediting(order)) notify('付款已确认，模型额度正在入账');
      },
      [notify],
    ),
  });

  // On focus: verify the current order's payment (at most every 10 s), then re-read the active orders.
  const lastVerify = useRef(0);
  useEffect(() => {
    const onFocus = async () => {
      const held = currentRef.current;
      if (held?.outTradeNo && Date.now() - lastVerify.current >= 10_000) {
        lastVerify.current = Date.now();
        try {
          const verified = orderFromItem(await api.verifyPaymentOrder(token, held.outTradeNo));
          setCurrent((c) => (c && c.id === held.id && c === currentRef.current ? { ...c, status: verified.status } : c));
        } catch {
          // the follow-up keeps asking
        }
      }
      void loadActiveOrders();
    };
    const listener = () => void onFocus();
    window.addEventListener('focus', listener);
    return () => window.removeEventListener('focus', listener);
  }, [api, token, loadActiveOrders]);

  const openDialog = (order: BalanceOrder) => {
    setCurrent(order);
    setDialogError('');
    setDialogOpen(true);
  };

  /** Opens the payment dialog for an active order; one without a payment link cannot be resumed. */
  const continueOrder = (order: BalanceOrder) => {
    const held = currentRef.current;
    const merged = held && held.id === order.id ? mergeOrder(held, order) : order;
    if (!merged.paymentURL) {
      notify('该订单由旧版本创建，付款入口无法恢复，请取消后重新下单');
      return;
    }
    openDialog(merged);
  };

  /** Continues the active order of the plan's amount, or creates one when no other order is pending. */
  const buy = async (plan: CreditPlan) => {
    if (creating.current) return;
    creating.current = true;
    const view = slots.join(VIEW);
    setCreatingPlanId(plan.id);
    try {
      const list = await loadActiveOrders();
      if (!list) {
        notify('订单状态暂不可用，请稍后重试');
        return;
      }
      const match = list.find((o) => sameAmount(o.amount, plan.price));
      if (match) {
        continueOrder(match);
        return;
      }
      if (list.length) {
        notify('已有其他待支付订单，请先在上方继续支付或取消订单');
        return;
      }
      const order = orderFromCreation(await api.createBalanceOrder(token, plan.id));
      if (!view.isCurrent()) return;
      slots.cancel(FOLLOW);
      setActive([order]);
      openDialog(order);
      notify('付款入口已准备好');
    } catch (error) {
      notify(errorText(error, '创建订单失败，请稍后重试'));
    } finally {
      creating.current = false;
      if (view.isCurrent()) setCreatingPlanId(null);
    }
  };

  const openPayment = async () => {
    const url = current?.paymentURL.trim() ?? '';
    if (!url) return;
    if (!desktop || !shell.desktopClient) {
      window.location.href = url;
      return;
    }
    try {
      const outcome = await shell.desktopClient.openExternalUrl(url);
      if (outcome.status !== 'ok') notify(outcome.message || '打开支付宝失败，请重试');
    } catch (error) {
      notify(errorText(error, '打开支付宝失败，请重试'));
    }
  };

  const closeDialog = () => {
    setDialogOpen(false);
    void loadActiveOrders();
  };

  const cancel = async (order: BalanceOrder) => {
    const view = slots.join(VIEW);
    slots.cancel(FOLLOW);
    setCancellingId(order.id);
    try {
      const result = await api.cancelPaymentOrder(token, order.id);
      slots.cancel(LIST);
      const list = await loadActiveOrders();
      if (!list) setActive((l) => l.filter((o) => o.id !== order.id));
      if (currentRef.current?.id === order.id) clearCurrent();
      notify(result === 'already_paid' ? '订单已支付，请重新进入充值页面查看模型额度' : '待支付订单已取消');
    } catch (error) {
      const list = await loadActiveOrders();
      const gone =
        (error instanceof AssistantApiError && (error.reason === 'NOT_FOUND' || error.reason === 'ORDER_NOT_FOUND')) ||
        (list !== null && !list.some((o) => o.id === order.id));
      if (gone) {
        if (currentRef.current?.id === order.id) clearCurrent();
        setActive((l) => l.filter((o) => o.id !== order.id));
        notify('当前订单已失效，请重新选择额度包付款');
      } else {
        notify(errorText(error, '取消订单失败，请稍后重试'));
      }
    } finally {
      if (view.isCurrent()) setCancellingId(null);
    }
  };

  const historyPages = Math.max(1, Math.ceil(history.length / HISTORY_PAGE_SIZE));
  return {
    active,
    ordersLoading,
    ordersError,
    history: {
      loading: historyLoading,
      page: historyPage,
      pages: historyPages,
      rows: history.slice((historyPage - 1) * HISTORY_PAGE_SIZE, historyPage * HISTORY_PAGE_SIZE),
      turn: (step: number) => setHistoryPage((p) => p + step),
    },
    current,
    dialogOpen,
    dialogError,
    cancellingId,
    creatingPlanId,
    continueOrder,
    buy,
    openPayment,
    closeDialog,
    cancel,
  };
}

interface FollowUpSteps {
  /** Reads the orders the followed one is looked up in. */
  read(): Promise<BalanceOrder[]>;
  /** A read failed; the follow-up asks again. */
  failed(error: unknown): void;
  answered(): void;
  completed(order: BalanceOrder): Promise<void>;
  /** The crediting outlasted the follow-up: the order is shown, no longer followed. */
  outlasted(order: BalanceOrder): void;
  ended(order: BalanceOrder, expired: boolean): void;
  /** The order's status changed: the follow-up starts again for the new state. */
  moved(order: BalanceOrder): void;
}

/**
 * Follows the held order with timed reads until it is credited, ends or runs out of attempts. Answers
 * apply only within the 'follow' span of `slots` and while the held order is unchanged.
 */
function useOrderFollowUp(slots: RequestSlots, current: BalanceOrder | null, steps: FollowUpSteps) {
  const unfollowed = useRef<BalanceOrder | null>(null);
  const { read, failed, answered, completed, outlasted, ended, moved } = steps;
  useEffect(() => {
    const order = current;
    if (!order || !order.outTradeNo || unfollowed.current === order) return;
    const follow = slots.join(FOLLOW);
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const live = () => !stopped && follow.isCurrent();
    const visible = () => document.visibilityState !== 'hidden';
    const run = async (attempt: number) => {
      let items: BalanceOrder[];
      try {
        items = await read();
      } catch (error) {
        if (!live()) return;
        failed(error);
        const next = pollDecision(order.status, attempt, '', Date.now(), visible());
        if (next.kind === 'continue') timer = setTimeout(() => void run(attempt + 1), next.delay);
        return;
      }
      if (!live()) return;
      const merged = followedEntry(order, items);
      answered();
      const decision = pollDecision(merged.status, attempt, merged.expiresAt, Date.now(), visible());
      switch (decision.kind) {
        case 'completed':
          await completed(merged);
          return;
        case 'timeout':
          unfollowed.current = merged;
          outlasted(merged);
          return;
        case 'terminal':
        case 'expired':
          ended(merged, decision.kind === 'expired');
          return;
        case 'continue':
          if (merged.status !== order.status) {
            moved(merged);
            return;
          }
          timer = setTimeout(() => void run(attempt + 1), decision.delay);
      }
    };
    void run(0);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [current, slots, read, failed, answered, completed, outlasted, ended, moved]);
}
