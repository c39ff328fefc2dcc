import { ArrowLeft, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountStatus, ShellApi } from '../app/shellTypes';
import { AssistantApiError, errorText } from '../lib/errors';
import { balanceText, usageTime } from '../lib/format';
import {
  type BalanceOrder,
  HISTORY_STATUSES,
  HISTORY_STATUS_TEXT,
  isCrediting,
  legacyOrderKey,
  mergeOrder,
  orderFromCreation,
  orderFromItem,
  pollDecision,
  sameAmount,
  yuan,
} from '../lib/recharge';
import { removeStored } from '../lib/storage';
import { type AssistantAccount, type CreditPlan, asObject, text } from '../lib/types';
import { Dialog } from './Dialog';
import { EmptyState, Panel } from './ui';
import './pages.css';

export interface PlansViewProps {
  accountId: string;
  token: string;
  plans: CreditPlan[];
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  desktop: boolean;
  shell: Pick<ShellApi, 'api' | 'desktopClient' | 'onNavigate' | 'onNotify' | 'loadUsagePage'>;
}

const HISTORY_PAGE_SIZE = 5;

export default function PlansView({ accountId, token, plans, account, accountStatus, desktop, shell }: PlansViewProps) {
  const { api, onNotify: notify } = shell;
  const [active, setActive] = useState<BalanceOrder[]>([]);
  const [ordersLoading, setOrdersLoading] = useState(false);
  const [ordersError, setOrdersError] = useState('');
  const [history, setHistory] = useState<BalanceOrder[]>([]);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [historyPage, setHistoryPage] = useState(1);
  const [current, setCurrent] = useState<BalanceOrder | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dialogError, setDialogError] = useState('');
  const [cancelAsk, setCancelAsk] = useState<BalanceOrder | null>(null);
  const [cancellingId, setCancellingId] = useState<number | null>(null);
  const [creatingPlanId, setCreatingPlanId] = useState<string | null>(null);
  const listRequest = useRef(0);
  const pollGeneration = useRef(0);
  const lastVerify = useRef(0);
  /** An order whose crediting outlasted the follow-up: shown, no longer followed. */
  const unfollowed = useRef<BalanceOrder | null>(null);
  const currentRef = useRef(current);
  currentRef.current = current;
  const creating = useRef(false);
  const alive = useRef(true);
  /** The button that opened the payment dialog; it is disabled while the order is created, so focus cannot be read back from the page. */
  const opener = useRef<HTMLElement | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      listRequest.current += 1;
      pollGeneration.current += 1;
    };
  }, []);

  // The old locally kept order is never read again: gone on opening and whenever the current order changes.
  useEffect(() => {
    if (accountId) removeStored('local', legacyOrderKey(accountId));
  }, [accountId, current]);

  const clearCurrent = useCallback(() => {
    pollGeneration.current += 1;
    setCurrent(null);
    setDialogOpen(false);
  }, []);

  const loadActiveOrders = useCallback(async (): Promise<BalanceOrder[] | null> => {
    const n = ++listRequest.current;
    setOrdersLoading(true);
    setOrdersError('');
    try {
      const items = (await api.activeBalanceOrders(token)).map(orderFromItem);
      if (n !== listRequest.current) return null;
      setActive(items);
      const held = currentRef.current;
      if (held) {
        const entry = items.find((o) => o.id === held.id);
        if (entry) {
          const merged = mergeOrder(held, entry);
          if (merged.status !== held.status || merged.amount !== held.amount || merged.expiresAt !== held.expiresAt || merged.outTradeNo !== held.outTradeNo) setCurrent(merged);
        }
      } else {
        const crediting = items.find((o) => isCrediting(o));
        if (crediting) setCurrent(crediting);
      }
      return items;
    } catch (error) {
      if (n === listRequest.current) setOrdersError(errorText(error, '待支付订单加载失败'));
      return null;
    } finally {
      if (n === listRequest.current) setOrdersLoading(false);
    }
  }, [api, token]);

  const loadHistory = useCallback(async () => {
    setHistoryLoading(true);
    try {
      const all = (await api.balanceOrderHistory(token)).map(orderFromItem).filter((o) => HISTORY_STATUSES.includes(o.status));
      if (!alive.current) return;
      setHistory(all);
      setHistoryPage((page) => Math.min(page, Math.max(1, Math.ceil(all.length / HISTORY_PAGE_SIZE))));
    } catch (error) {
      if (alive.current) notify(errorText(error, '充值记录暂时无法加载'));
    } finally {
      if (alive.current) setHistoryLoading(false);
    }
  }, [api, token, notify]);

  useEffect(() => {
    if (!token) return;
    void loadActiveOrders();
    void loadHistory();
  }, [token, loadActiveOrders, loadHistory]);

  // Following the current order: timed reads until it is credited, ends or runs out of attempts.
  useEffect(() => {
    const order = current;
    if (!order || !order.outTradeNo || unfollowed.current === order) return;
    const generation = pollGeneration.current;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const live = () => !stopped && generation === pollGeneration.current && alive.current;
    const visible = () => document.visibilityState !== 'hidden';
    const run = async (attempt: number) => {
      let items: BalanceOrder[];
      try {
        items = (await api.balanceOrders(token)).map(orderFromItem);
      } catch (error) {
        if (!live()) return;
        setDialogError(errorText(error, '付款状态暂时无法确认'));
        const next = pollDecision(order.status, attempt, '', Date.now(), visible());
        if (next.kind === 'continue') timer = setTimeout(() => void run(attempt + 1), next.delay);
        return;
      }
      if (!live()) return;
      const entry = items.find((o) => o.id === order.id || (order.outTradeNo !== '' && o.outTradeNo === order.outTradeNo));
      const merged = entry ? mergeOrder(order, entry) : order;
      setDialogError('');
      const decision = pollDecision(merged.status, attempt, merged.expiresAt, Date.now(), visible());
      switch (decision.kind) {
        case 'completed': {
          let message = '充值成功，模型额度已更新';
          try {
            await shell.loadUsagePage(1);
          } catch {
            message = '付款已确认，模型额度暂未刷新，请稍后重新进入充值页面';
          }
          if (!alive.current) return;
          void loadHistory();
          listRequest.current += 1;
          setActive((list) => list.filter((o) => o.id !== merged.id));
          clearCurrent();
          notify(message);
          return;
        }
        case 'timeout':
          unfollowed.current = merged;
          setCurrent(merged);
          setDialogError('付款已确认，模型额度仍在到账，请稍后重新进入充值页面查看');
          return;
        case 'terminal':
        case 'expired':
          listRequest.current += 1;
          setActive((list) => list.filter((o) => o.id !== merged.id));
          clearCurrent();
          notify(decision.kind === 'expired' ? '当前订单已过期，请重新选择额度包付款' : '当前订单已失效，请重新选择额度包付款');
          return;
        case 'continue':
          if (merged.status !== order.status) {
            setCurrent(merged);
            if (isCrediting(merged)) notify('付款已确认，模型额度正在入账');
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
  }, [current, api, token, shell, loadHistory, clearCurrent, notify]);

  // On focus: verify the current order's payment (at most every 10 s), then re-read the active orders.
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

  const continueOrder = (order: BalanceOrder) => {
    const held = currentRef.current;
    const merged = held && held.id === order.id ? mergeOrder(held, order) : order;
    if (!merged.paymentURL) {
      notify('该订单由旧版本创建，付款入口无法恢复，请取消后重新下单');
      return;
    }
    openDialog(merged);
  };

  const buy = async (plan: CreditPlan, from: HTMLElement) => {
    if (creating.current) return;
    creating.current = true;
    opener.current = from;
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
      if (!alive.current) return;
      pollGeneration.current += 1;
      unfollowed.current = null;
      setActive([order]);
      openDialog(order);
      notify('付款入口已准备好');
    } catch (error) {
      notify(errorText(error, '创建订单失败，请稍后重试'));
    } finally {
      creating.current = false;
      if (alive.current) setCreatingPlanId(null);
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
      const answer = asObject(await shell.desktopClient.call('open_external_url', { url }));
      if (answer.status !== 'ok') notify(text(answer.message) || '打开支付宝失败，请重试');
    } catch (error) {
      notify(errorText(error, '打开支付宝失败，请重试'));
    }
  };

  const closeDialog = () => {
    setDialogOpen(false);
    void loadActiveOrders();
  };

  const cancel = async (order: BalanceOrder) => {
    setCancelAsk(null);
    pollGeneration.current += 1;
    setCancellingId(order.id);
    try {
      const result = await api.cancelPaymentOrder(token, order.id);
      listRequest.current += 1;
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
      if (alive.current) setCancellingId(null);
    }
  };

  const pages = Math.max(1, Math.ceil(history.length / HISTORY_PAGE_SIZE));
  const rows = history.slice((historyPage - 1) * HISTORY_PAGE_SIZE, historyPage * HISTORY_PAGE_SIZE);
  const anyCancelling = cancellingId !== null;

  return (
    <div className="console-stack">
      <div className="console-plans-lead">
        <span className="console-muted">先了解通道价格，再按需充值。</span>
        <button type="button" className="console-link-button" onClick={() => shell.onNavigate('channels')}>
          <ArrowLeft size={14} aria-hidden />
          返回价格与通道
        </button>
      </div>
      <div className="console-balance-strip">
        <div>
          <span className="console-muted">可用模型额度</span>
          <strong>{balanceText(account, accountStatus)}</strong>
        </div>
        <div>
          <span className="console-muted">额度规则</span>
          <strong>长期有效</strong>
        </div>
      </div>
      {ordersError ? (
        <div className="console-notice console-tone-danger" role="alert">
          <div className="console-notice-body">
            <span>{ordersError}</span>
          </div>
        </div>
      ) : null}
      {active.map((order) => {
        const crediting = isCrediting(order);
        const resumable = current?.id === order.id && !!current.paymentURL;
        return (
          <section key={order.id} className="console-order-line" aria-label={crediting ? '额度到账中订单' : '待支付订单'}>
            <div>
              <strong>额度包付款 · {yuan(order.amount)}</strong>
              {crediting ? (
                <>
                  <span>支付已确认，模型额度正在入账</span>
                  <span className="console-muted">系统会持续确认，到账后自动刷新额度</span>
                </>
              ) : (
                <>
                  <span>请在 {usageTime(order.expiresAt)} 前完成付款</span>
                  {!resumable ? <span className="console-muted">旧订单需取消后重新下单</span> : null}
                </>
              )}
            </div>
            {crediting ? null : (
              <div className="console-order-actions">
                <button
                  type="button"
                  className="console-button console-button-primary"
                  onClick={(event) => {
                    opener.current = event.currentTarget;
                    continueOrder(order);
                  }}
                >
                  继续支付
                </button>
                <button type="button" className="console-button console-button-danger" disabled={anyCancelling} onClick={() => setCancelAsk(order)}>
                  {cancellingId === order.id ? '正在取消…' : '取消订单'}
                </button>
              </div>
            )}
          </section>
        );
      })}

      <Panel title="模型额度包" description="支付人民币兑换模型额度，档位越高可获得的额度越多">
        {plans.length === 0 ? (
          <EmptyState>暂无可用模型额度包</EmptyState>
        ) : (
          <div className="console-plan-grid">
            {plans.map((plan) => {
              const match = active.find((o) => sameAmount(o.amount, plan.price));
              const matchCrediting = !!match && isCrediting(match);
              const label =
                creatingPlanId === plan.id
                  ? '正在创建订单…'
                  : matchCrediting
                    ? '额度到账中'
                    : match && current?.id === match.id && current.paymentURL
                      ? '继续支付'
                      : match
                        ? '处理待支付订单'
                        : '立即购买';
              return (
                <article key={plan.id} className={`console-plan-card${plan.recommended ? ' console-plan-card-recommended' : ''}`}>
                  {plan.recommended ? <span className="console-plan-ribbon">推荐</span> : null}
                  <h3>{plan.name}</h3>
                  <p className="console-muted">{plan.description}</p>
                  <strong className="console-plan-price">{yuan(plan.price)}</strong>
                  <span className="console-muted">
                    到账额度 {plan.creditUsd > 0 ? `$${plan.creditUsd.toFixed(2)}` : '暂未提供'}
                  </span>
                  <button
                    type="button"
                    className="console-button console-button-primary"
                    disabled={ordersLoading || !!ordersError || creatingPlanId !== null || matchCrediting}
                    onClick={(event) => void buy(plan, event.currentTarget)}
                  >
                    {label}
                  </button>
                </article>
              );
            })}
          </div>
        )}
      </Panel>

      <Panel title="充值记录" description="查看充值金额、下单时间和订单状态">
        {rows.length === 0 && !historyLoading ? (
          <EmptyState>暂无已完成的充值订单</EmptyState>
        ) : (
          <>
            <ul className="console-history">
              {rows.map((order) => (
                <li key={order.id}>
                  <span>
                    <span className="console-muted">充值金额</span> {yuan(order.amount)}
                  </span>
                  <span>
                    <span className="console-muted">下单时间</span> {order.createdAt ? usageTime(order.createdAt) : '时间未知'}
                  </span>
                  <span className="console-badge console-tone-neutral">{HISTORY_STATUS_TEXT[order.status] ?? order.status}</span>
                </li>
              ))}
            </ul>
            {rows.length ? (
              <div className="console-pager">
                <button type="button" className="console-button" aria-label="上一页充值记录" disabled={historyPage <= 1} onClick={() => setHistoryPage((p) => p - 1)}>
                  上一页
                </button>
                <span>
                  第 {historyPage} / {pages} 页
                </span>
                <button type="button" className="console-button" aria-label="下一页充值记录" disabled={historyPage >= pages} onClick={() => setHistoryPage((p) => p + 1)}>
                  下一页
                </button>
              </div>
            ) : null}
          </>
        )}
      </Panel>

      {dialogOpen && current ? (
        <Dialog labelledBy="console-pay-title" onDismiss={closeDialog} returnFocus={opener.current}>
          <button type="button" className="console-dialog-close" aria-label="关闭付款弹窗" onClick={closeDialog}>
            <X size={16} aria-hidden />
          </button>
          <div className="console-eyebrow">支付宝付款</div>
          <h2 id="console-pay-title">电脑网站支付</h2>
          <div className="console-pay-amount">
            <span className="console-muted">订单金额</span>
            <strong>{yuan(current.amount)}</strong>
            <span className="console-muted">人民币</span>
          </div>
          <p>
            <strong>在浏览器中完成支付宝付款</strong>
          </p>
          <p className="console-muted">点击下方按钮打开支付宝电脑网站收银台。</p>
          <p className="console-muted">完成付款后返回助手，系统会自动确认订单状态。</p>
          <p role="status">{isCrediting(current) ? '支付已确认，模型额度正在入账。' : '正在确认付款结果，付款成功后将自动关闭并刷新模型额度。'}</p>
          {dialogError ? <p className="console-form-error">{dialogError}，系统会继续自动检查。</p> : null}
          <div className="console-dialog-actions">
            {isCrediting(current) ? (
              <button type="button" className="console-button" onClick={closeDialog}>
                关闭
              </button>
            ) : (
              <>
                <button type="button" className="console-button console-button-primary" disabled={!current.paymentURL} onClick={() => void openPayment()}>
                  打开支付宝付款
                </button>
                <button type="button" className="console-button" onClick={closeDialog}>
                  稍后付款
                </button>
                <button type="button" className="console-button console-button-danger" disabled={anyCancelling} onClick={() => setCancelAsk(current)}>
                  取消订单
                </button>
              </>
            )}
          </div>
        </Dialog>
      ) : null}

      {cancelAsk ? (
        <Dialog labelledBy="console-cancel-title" onDismiss={() => setCancelAsk(null)}>
          <button type="button" className="console-dialog-close" aria-label="关闭取消订单弹窗" onClick={() => setCancelAsk(null)}>
            <X size={16} aria-hidden />
          </button>
          <div className="console-eyebrow">订单操作</div>
          <h2 id="console-cancel-title">确认取消订单</h2>
          <p className="console-muted">取消后当前付款二维码将失效，需要重新下单才能继续充值。</p>
          <div className="console-dialog-actions">
            <button type="button" className="console-button" onClick={() => setCancelAsk(null)}>
              保留订单
            </button>
            <button type="button" className="console-button console-button-danger" onClick={() => void cancel(cancelAsk)}>
              确认取消
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
