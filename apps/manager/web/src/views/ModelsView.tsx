import { useId, useState } from 'react';
import { CircleAlert, LoaderCircle, RefreshCw, Sparkles } from 'lucide-react';
import { priceLines } from '../lib/catalog';
import { useCatalogReader } from './useCatalogReader';
import { EmptyState, Panel } from './ui';

export default function ModelsView() {
  const id = useId();
  const { catalog, loading, errorTime, refresh } = useCatalogReader();
  const [query, setQuery] = useState('');
  const needle = query.trim().toLowerCase();
  const models = (catalog?.models ?? []).filter((m) => `${m.id} ${m.platform}`.toLowerCase().includes(needle));
  return (
    <Panel
      title="支持的模型"
      description="以下为美元参考价，实际费用受所选通道及计费规则影响。"
      actions={
        <button type="button" className="console-button" disabled={loading} onClick={refresh}>
          {loading ? <LoaderCircle size={14} aria-hidden className="console-spin" /> : <RefreshCw size={14} aria-hidden />}
          {loading ? '正在加载' : '刷新'}
        </button>
      }
    >
      <label className="console-field console-search" htmlFor={`${id}-search`}>
        <span>搜索模型</span>
        <input id={`${id}-search`} type="search" placeholder="搜索模型名称或平台" value={query} onChange={(e) => setQuery(e.target.value)} />
      </label>
      {errorTime ? (
        <div className="console-notice console-tone-danger" role="alert">
          <CircleAlert size={18} aria-hidden className="console-notice-icon" />
          <div className="console-notice-body">
            <strong>{catalog ? '模型列表更新失败' : '模型列表暂时无法加载'}</strong>
            <span>请稍后重试，或检查网络连接。</span>
            <span>出错时间：{errorTime}</span>
          </div>
          <button type="button" className="console-button" onClick={refresh}>
            重新加载
          </button>
        </div>
      ) : null}
      {!catalog ? (
        loading ? (
          <EmptyState>正在加载模型</EmptyState>
        ) : null
      ) : catalog.models.length === 0 ? (
        <EmptyState>暂未公布支持的模型</EmptyState>
      ) : models.length === 0 ? (
        <EmptyState>没有匹配的模型</EmptyState>
      ) : (
        <ul className="console-model-grid">
          {models.map((model) => {
            const lines = loading ? ['价格正在更新'] : errorTime ? ['价格暂时无法更新'] : priceLines(model);
            return (
              <li key={`${model.platform}/${model.id}`} className="console-model-card">
                <div className="console-model-head">
                  <Sparkles size={16} aria-hidden />
                  <strong className="console-mono" title={model.id}>
                    {model.id}
                  </strong>
                </div>
                <ul className="console-price-lines">
                  {lines.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
                <p className="console-muted">{model.description}</p>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
