import { ArrowRight, Check } from 'lucide-react';
import { Fragment, type MouseEvent, useEffect, useState } from 'react';
import type { ShellApi } from '../app/shellTypes';
import { type CatalogModel, priceLines } from '../lib/catalog';
import type { PolicyState, PolicyStore, PriceQuote } from '../lib/channelPolicy';
import { useFocusReturn } from './focus';
import { Panel } from './ui';
import { useCatalogReader } from './useCatalogReader';
import { usePriceQuote } from './usePriceQuote';
import './pages.css';

export interface ChannelsViewProps {
  token: string;
  deviceId: string;
  store: PolicyStore | null;
  policy: PolicyState;
  priceCache: Map<string, PriceQuote>;
  shell: Pick<ShellApi, 'api' | 'frame'>;
}

const DEFAULT_MODEL = 'gpt-6.1-sol';
/** One empty list while the catalogue is missing, so the selection effect sees no change. */
const NO_MODELS: CatalogModel[] = [];

function multiplierText(m: number | null): string {
  return m === null ? '—' : String(m);
}

function price(value: string | null): string {
  return value === null ? '—' : `$${value}`;
}

export default function ChannelsView({ token, deviceId, store, policy, priceCache, shell }: ChannelsViewProps) {
  const catalogReader = useCatalogReader();
  const { catalog } = catalogReader;
  const catalogFailed = !!catalogReader.errorTime && !catalog;
  const models = catalog?.models ?? NO_MODELS;
  const [selected, setSelected] = useState(DEFAULT_MODEL);

  useEffect(() => {
    if (models.length && !models.some((m) => m.id === selected)) {
      setSelected(models.some((m) => m.id === DEFAULT_MODEL) ? DEFAULT_MODEL : models[0].id);
    }
  }, [models, selected]);

  const model = models.find((m) => m.id === selected) ?? null;
  const isImage = model?.kind === 'image';
  const loader = usePriceQuote(shell.api, token, deviceId, isImage ? null : selected, store, policy, priceCache);
  const { quote } = loader;
  const held = loader.policy;
  const auto = held?.mode === 'auto';
  const currentCode = auto ? (quote?.autoOrder[0] ?? '') : (held?.manual_channel ?? '');
  const cards = quote?.channels ?? [];
  const route = auto ? (quote?.autoOrder ?? []).map((code) => cards.find((c) => c.code === code)).filter((c) => !!c) : cards;
  const controlsOff = loader.loading || loader.saving || !!loader.error || !held || !quote || catalogReader.loading || catalogFailed;
  const switchOff = controlsOff || (!auto && !quote?.autoSwitch) || (auto && (quote?.autoOrder.length ?? 0) === 0);
  const currentCard = cards.find((c) => c.code === currentCode);

  // The controls are disabled while a change runs and the quote is read again, which drops their
  // focus: it comes back once the page has settled.
  const returnFocusAfter = useFocusReturn(!controlsOff);
  const toggleAuto = (event: MouseEvent<HTMLButtonElement>) => {
    void returnFocusAfter(event.currentTarget, auto ? loader.save('manual', quote?.autoOrder[0]) : loader.save('auto'));
  };
  const chooseChannel = (event: MouseEvent<HTMLButtonElement>, code: string) => {
    void returnFocusAfter(event.currentTarget, loader.save('manual', code));
  };

  const reference = catalogFailed
    ? ['暂时无法更新']
    : catalogReader.loading && !catalog
      ? ['正在加载…']
      : model
        ? priceLines(model)
        : ['暂未公布'];

  return (
    <div className="console-stack">
      {loader.loading && !quote ? (
        <p className="console-checking" role="status">
          正在读取最新价格…
        </p>
      ) : null}
      {loader.error ? (
        <div className="console-notice console-tone-danger" role="alert">
          <div className="console-notice-body">
            <span>{loader.error}</span>
          </div>
          <button type="button" className="console-link-button" onClick={loader.refresh}>
            重新加载
          </button>
        </div>
      ) : null}
      {catalogFailed ? (
        <div className="console-notice console-tone-warning" role="alert">
          <div className="console-notice-body">
            <span>模型清单暂时无法更新。</span>
          </div>
          <button type="button" className="console-link-button" onClick={catalogReader.refresh}>
            重新加载
          </button>
        </div>
      ) : null}
      {!loader.loading && !loader.error && !held ? <p className="console-muted">请先在首页连接此设备，再选择通道。</p> : null}

      <section className="console-panel console-route-panel" aria-labelledby="console-auto-title">
        <header className="console-panel-header">
          <div className="console-panel-heading">
            <h2 id="console-auto-title">
              智能切换 <span className="console-badge console-tone-success">推荐</span>
            </h2>
            <p>{auto ? '优先低价，不可用时安全切换' : '固定使用你选择的通道'}</p>
          </div>
          <button type="button" role="switch" aria-checked={auto} aria-label="智能切换" className={`console-switch${auto ? ' console-switch-on' : ''}`} disabled={switchOff} onClick={toggleAuto}>
            <span className="console-switch-knob" aria-hidden />
            <span>{auto ? '已开启' : '已关闭'}</span>
          </button>
        </header>
        <ol className="console-route" aria-label="通道切换顺序">
          {route.map((card, i) => {
            const caption = auto ? (i === 0 ? '优先使用' : i === route.length - 1 ? '最后备用' : '备用通道') : card.code === currentCode ? '固定使用' : '未选择';
            const grey = !card.selectable || (!auto && card.code !== currentCode);
            return (
              <Fragment key={card.code}>
                {i > 0 ? <ArrowRight size={16} aria-hidden className="console-route-arrow" /> : null}
                <li className={`console-route-node${grey ? ' console-route-node-off' : ''}`}>
                  <strong>{card.name}</strong>
                  <span>{multiplierText(card.multiplier)} 倍率</span>
                  <span className="console-muted">{caption}</span>
                </li>
              </Fragment>
            );
          })}
        </ol>
        <p className="console-muted">{auto ? '按实际使用通道的价格计费。' : `当前固定使用${currentCard?.name ?? '未选择通道'}，可在下方手动选择。`}</p>
      </section>

      <Panel title="模型价格" className="console-price-panel">
        <div className="console-price-head">
          <label className="console-field">
            <span>选择模型</span>
            <select
              className="console-select"
              value={selected}
              disabled={loader.saving || catalogReader.loading || models.length === 0}
              onChange={(e) => setSelected(e.target.value)}
            >
              {models.length === 0 ? <option value={selected}>{selected}</option> : null}
              {models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.id}
                </option>
              ))}
            </select>
          </label>
          <div className="console-reference" aria-label="模型参考原价" role="group">
            <span className="console-muted">参考原价</span>
            {reference.map((line) => (
              <span key={line}>{line}</span>
            ))}
          </div>
        </div>
        <h3 className="console-subheading">通道实际价格</h3>
        {isImage ? <p className="console-muted">此模型按张计价，当前文本通道不提供图片生成报价。</p> : null}
        <div className="console-channel-grid">
          {cards.map((card) => {
            const current = card.code === currentCode;
            const state = !card.selectable ? '暂不可用' : current ? (auto ? '优先尝试' : '当前选择') : auto ? '备用' : '可选择';
            return (
              <article key={card.code} className={`console-channel-card${current ? ' console-channel-card-current' : ''}`}>
                <header>
                  <strong>{card.name}</strong>
                  <span className="console-badge console-tone-neutral">{state}</span>
                </header>
                <span className="console-channel-multiplier">{multiplierText(card.multiplier)} 倍率</span>
                <p className="console-muted">{card.description}</p>
                <dl className="console-price-list">
                  <div>
                    <dt>输入价格</dt>
                    <dd>{price(card.input)}</dd>
                  </div>
                  <div>
                    <dt>输出价格</dt>
                    <dd>{price(card.output)}</dd>
                  </div>
                  <div>
                    <dt>缓存读取</dt>
                    <dd>{price(card.cacheRead)}</dd>
                  </div>
                </dl>
                {current ? (
                  <button type="button" className="console-button" aria-pressed="true" disabled={controlsOff || !card.selectable}>
                    <Check size={14} aria-hidden />
                    已选择
                  </button>
                ) : (
                  <button type="button" className="console-button console-button-primary" disabled={controlsOff || !card.selectable} onClick={(event) => chooseChannel(event, card.code)}>
                    使用此通道
                  </button>
                )}
              </article>
            );
          })}
        </div>
        <p className="console-muted">切换通道保持所选模型，费用随实际用量变化。当前显示标准服务档与基础上下文价格；其他条件沿用原有计价规则。</p>
      </Panel>

      <Panel title="费用怎么看？">
        <dl className="console-explain">
          <div>
            <dt>输入</dt>
            <dd>你发送给模型的内容</dd>
          </div>
          <div>
            <dt>输出</dt>
            <dd>模型生成的回复</dd>
          </div>
        </dl>
        <p className="console-muted">智能切换开启时，低价通道恢复后优先用于后续请求。</p>
        <button type="button" className="console-link-button" onClick={() => shell.frame.navigate('usage')}>
          查看消费记录 <ArrowRight size={14} aria-hidden />
        </button>
      </Panel>

      <div className="console-closing-strip">
        <div>
          <strong>看好价格，再按需充值</strong>
          <span className="console-muted">所有通道共用模型额度。</span>
        </div>
        <button type="button" className="console-button console-button-primary" onClick={() => shell.frame.navigate('plans')}>
          去额度充值 <ArrowRight size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}
