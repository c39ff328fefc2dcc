import { ArrowLeft, X } from 'lucide-react';
import { useRef, useState } from 'react';
import type { AccountStatus, ShellApi } from '../app/shellTypes';
import { balanceText, usageTime } from '../lib/format';
import { type BalanceOrder, HISTORY_STATUS_TEXT, isCrediting, sameAmount, yuan } from '../lib/recharge';
import type { AssistantAccount, CreditPlan } from '../lib/types';
import { Dialog } from './Dialog';
import { EmptyState, Panel } from './ui';
import { useBalanceOrders } from './useBalanceOrders';
import './pages.css';

export interface PlansViewProps {
  accountId: string;
  token: string;
  plans: CreditPlan[];
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  desktop: boolean;
  shell: Pick<ShellApi, 'api' | 'desktopClient' | 'frame' | 'account'>;
}

export default function PlansView({ accountId, token, plans, account, accountStatus, desktop, shell }: PlansViewProps) {
  const orders = useBalanceOrders({ accountId, token, desktop, shell });
  const { active, current, cancellingId, creatingPlanId, history } = orders;
  const [cancelAsk, setCancelAsk] = useState<BalanceOrder | null>(null);
  /** The button that opened the payment dialog; it is disabled while the order is created, so focus cannot be read back from the page. */
  const opener = useRef<HTMLElement | null>(null);
  const anyCancelling = cancellingId !== null;
  const cancel = (order: BalanceOrder) => {
    setCancelAsk(null);
    void orders.cancel(order);
  };

  return (
    <div className="console-stack">
      <div className="console-plans-lead">
        <span className="console-muted">先了解通道价格，再按需充值。</span>
        <button type="button" className="console-link-button" onClick={() => shell.frame.navigate('channels')}>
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
      {orders.ordersError ? (
        <div className="console-notice console-tone-danger" role="alert">
          <div className="console-notice-body">
            <span>{orders.ordersError}</span>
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
                    orders.continueOrder(order);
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
                    disabled={orders.ordersLoading || !!orders.ordersError || creatingPlanId !== null || matchCrediting}
                    onClick={(event) => {
                      opener.current = event.currentTarget;
                      void orders.buy(plan);
                    }}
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
        {history.rows.length === 0 && !history.loading ? (
          <EmptyState>暂无已完成的充值订单</EmptyState>
        ) : (
          <>
            <ul className="console-history">
              {history.rows.map((order) => (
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
            {history.rows.length ? (
              <div className="console-pager">
                <button type="button" className="console-button" aria-label="上一页充值记录" disabled={history.page <= 1} onClick={() => history.turn(-1)}>
                  上一页
                </button>
                <span>
                  第 {history.page} / {history.pages} 页
                </span>
                <button type="button" className="console-button" aria-label="下一页充值记录" disabled={history.page >= history.pages} onClick={() => history.turn(1)}>
                  下一页
                </button>
              </div>
            ) : null}
          </>
        )}
      </Panel>

      {orders.dialogOpen && current ? (
        <Dialog labelledBy="console-pay-title" onDismiss={orders.closeDialog} returnFocus={opener.current}>
          <button type="button" className="console-dialog-close" aria-label="关闭付款弹窗" onClick={orders.closeDialog}>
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
          {orders.dialogError ? <p className="console-form-error">{orders.dialogError}，系统会继续自动检查。</p> : null}
          <div className="console-dialog-actions">
            {isCrediting(current) ? (
              <button type="button" className="console-button" onClick={orders.closeDialog}>
                关闭
              </button>
            ) : (
              <>
                <button type="button" className="console-button console-button-primary" disabled={!current.paymentURL} onClick={() => void orders.openPayment()}>
                  打开支付宝付款
                </button>
                <button type="button" className="console-button" onClick={orders.closeDialog}>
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
            <button type="button" className="console-button console-button-danger" onClick={() => cancel(cancelAsk)}>
              确认取消
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
