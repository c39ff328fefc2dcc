import { TriangleAlert } from 'lucide-react';
import type { AccountStatus, ShellApi } from '../app/shellTypes';
import { balanceText, grouped, shortTokens, usageTime } from '../lib/format';
import type { AssistantAccount, UsagePage, UsageSummary } from '../lib/types';
import { Badge, Panel } from './ui';

export interface UsageViewProps {
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  usage: UsagePage;
  summary: UsageSummary | null;
  /** The last page read failed with this text; the shown page is the previous one. */
  error: string;
  loading: boolean;
  shell: Pick<ShellApi, 'account'>;
}

export default function UsageView({ account, accountStatus, usage, summary, error, loading, shell }: UsageViewProps) {
  const pages = Math.max(1, usage.pages);
  const page = Math.min(Math.max(1, usage.page), pages);
  const load = (p: number) => shell.account.loadUsagePage(p).catch(() => undefined);
  return (
    <div className="console-stack">
      {error ? (
        <div className="console-notice console-tone-warning" role="status">
          <TriangleAlert size={18} aria-hidden className="console-notice-icon" />
          <div className="console-notice-body">
            <span>{error}；当前显示上次加载的数据。</span>
          </div>
          <button type="button" className="console-button" disabled={loading} onClick={() => void load(page)}>
            重新加载
          </button>
        </div>
      ) : null}
      {loading ? (
        <p className="console-muted" role="status">
          正在加载消费记录…
        </p>
      ) : null}
      <div className="console-summary-strip">
        <div>
          <span>可用额度</span>
          <strong className="console-mono">{balanceText(account, accountStatus)}</strong>
        </div>
        <div>
          <span>累计消耗</span>
          <strong className="console-mono">{summary ? `$${summary.amount.toFixed(4)}` : '--'}</strong>
        </div>
        <div>
          <span>累计 Token</span>
          <strong className="console-mono">{summary ? grouped(summary.totalTokens) : '--'}</strong>
        </div>
      </div>
      <Panel title="消费明细" description={`共 ${usage.total} 条记录，按时间查看模型、Token 和额度消耗`}>
        <div className="console-table-wrap">
          <table className="console-table">
            <thead>
              <tr>
                <th>时间</th>
                <th>模型</th>
                <th>通道</th>
                <th>输入/输出/缓存</th>
                <th>消耗额度</th>
                <th>状态</th>
              </tr>
            </thead>
            <tbody>
              {usage.items.length === 0 ? (
                <tr>
                  <td colSpan={6} className="console-table-empty">
                    暂无消费记录
                  </td>
                </tr>
              ) : (
                usage.items.map((item) => (
                  <tr key={item.id}>
                    <td>{usageTime(item.createdAt)}</td>
                    <td className="console-mono console-cell-model" title={item.model}>
                      {item.model}
                    </td>
                    <td>{item.channelMultiplier === undefined ? '—' : String(item.channelMultiplier)}</td>
                    <td className="console-mono">{`${grouped(item.inputTokens)} / ${grouped(item.outputTokens)} / ${shortTokens(item.cacheReadTokens)}`}</td>
                    <td className="console-mono">${item.amount.toFixed(4)}</td>
                    <td>{item.amount > 0 ? <Badge tone="success">已扣费</Badge> : <Badge tone="neutral">未扣费</Badge>}</td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        </div>
        <div className="console-pager">
          <button type="button" className="console-button" disabled={page <= 1} onClick={() => void load(page - 1)}>
            上一页
          </button>
          <span>
            第 {page} / {pages} 页
          </span>
          <button type="button" className="console-button" disabled={page >= pages} onClick={() => void load(page + 1)}>
            下一页
          </button>
        </div>
      </Panel>
    </div>
  );
}
