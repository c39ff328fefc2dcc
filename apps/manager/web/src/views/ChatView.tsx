import { Copy, History, LoaderCircle, MoreHorizontal, Plus, RefreshCw, Send, Square, Trash2, TriangleAlert, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { useChat } from '../app/hooks/useChat';
import type { AccountStatus, ShellApi } from '../app/shellTypes';
import { type PolicyState, chatChannel, discountText } from '../lib/channelPolicy';
import { type ChatMessage, messageTime } from '../lib/chat';
import { balanceText, usageTime } from '../lib/format';
import type { AssistantAccount, ServiceChannel } from '../lib/types';
import { Dialog } from './Dialog';
import './pages.css';

export interface ChatViewProps {
  chat: ReturnType<typeof useChat>;
  policy: PolicyState;
  onRefreshPolicy(): void;
  channels: ServiceChannel[];
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  shell: Pick<ShellApi, 'frame'>;
}

const SERVICE_NAME = 'Pellory';
/** One empty transcript, so that a session-less render does not look like a new transcript. */
const NO_MESSAGES: ChatMessage[] = [];

function shownText(m: ChatMessage): string {
  return m.content || m.error || '请求未完成';
}

export default function ChatView({ chat, policy, onRefreshPolicy, channels, account, accountStatus, shell }: ChatViewProps) {
  const { chat: state, current, dispatch, offered } = chat;
  const [historyOpen, setHistoryOpen] = useState(false);
  const [deleteAsk, setDeleteAsk] = useState<string | null>(null);
  const transcriptRef = useRef<HTMLDivElement>(null);
  const composerRef = useRef<HTMLTextAreaElement>(null);
  const active = state.activeRequest;
  const draft = current ? (state.drafts[current.id] ?? '') : '';
  const modelOffered = !!current && offered.includes(current.model);
  const channelUsable = chatChannel(policy, current?.channel ?? 'free').ok;
  const messages = current?.messages ?? NO_MESSAGES;

  // The transcript follows the newest message.
  useEffect(() => {
    const box = transcriptRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [current?.id, messages]);

  // The composer is the page's form: its field takes focus when the page opens.
  useEffect(() => {
    composerRef.current?.focus();
  }, []);

  if (!current) return null;

  const lastAssistant = [...messages].reverse().find((m) => m.role === 'assistant');
  const lastUser = [...messages].reverse().find((m) => m.role === 'user');
  const resendText = lastUser?.content || draft;
  // The assistant speaks for the service: its avatar is the service name's initial.
  const initial = SERVICE_NAME.charAt(0);
  const sessionChannel = channels.find((c) => c.code === current.channel) ?? channels[0];
  const sorted = [...state.sessions].sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));

  const copy = async (value: string) => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(value);
      shell.frame.notify('消息已复制');
    } catch {
      shell.frame.notify('复制未成功，请再次点击复制');
    }
  };

  const sendDraft = () => void chat.send(draft);

  return (
    <div className="console-chat">
      <div className="console-balance-strip">
        <div>
          <span className="console-muted">可用模型额度</span>
          <strong>{balanceText(account, accountStatus)}</strong>
        </div>
        <div className="console-chat-models">
          {chat.modelsFailed ? (
            <>
              <span>对话模型暂时无法加载</span>
              <button type="button" className="console-link-button" onClick={chat.reloadModels}>
                重新加载
              </button>
            </>
          ) : chat.modelsLoading ? (
            <span role="status">
              <LoaderCircle size={14} aria-hidden className="console-spin" /> 正在加载对话模型
            </span>
          ) : offered.length ? (
            <span className="console-muted">实际扣费以Pellory当前配置为准</span>
          ) : (
            <span className="console-muted">当前暂无可用对话模型</span>
          )}
        </div>
      </div>

      <div className="console-chat-body">
        {historyOpen ? (
          <aside className="console-chat-history" aria-label="对话历史">
            <header>
              <strong>对话历史</strong>
              <button type="button" className="console-button" onClick={chat.startNew}>
                <Plus size={14} aria-hidden />
                新建
              </button>
            </header>
            <ul>
              {sorted.map((s) => (
                <li key={s.id} className={s.id === current.id ? 'console-chat-history-current' : undefined}>
                  <button
                    type="button"
                    className="console-chat-history-item"
                    aria-current={s.id === current.id ? 'true' : undefined}
                    onClick={() => {
                      dispatch({ type: 'session/select', id: s.id });
                      setHistoryOpen(false);
                    }}
                  >
                    <span>{s.title}</span>
                    <span className="console-muted">
                      {usageTime(s.updatedAt)} · {s.model}
                    </span>
                  </button>
                  <button type="button" className="console-icon-button" aria-label={`删除${s.title}`} disabled={active?.sessionId === s.id} onClick={() => setDeleteAsk(s.id)}>
                    <Trash2 size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
          </aside>
        ) : null}

        <section className="console-chat-panel" aria-labelledby="console-chat-title">
          <header className="console-chat-toolbar">
            <button type="button" className="console-button" aria-label="打开对话历史" aria-expanded={historyOpen} onClick={() => setHistoryOpen((o) => !o)}>
              <History size={14} aria-hidden />
              历史
            </button>
            <div className="console-chat-title">
              <h2 id="console-chat-title">{current.title}</h2>
              <span className="console-muted">当前账号本地保存</span>
            </div>
            <button type="button" className="console-icon-button" aria-label="更多会话操作">
              <MoreHorizontal size={16} aria-hidden />
            </button>
          </header>

          <div
            ref={transcriptRef}
            className="console-chat-transcript"
            aria-label="对话消息"
            aria-live="polite"
            role="log"
            tabIndex={0}
            onClick={(e) => {
              if (e.target === e.currentTarget) setHistoryOpen(false);
            }}
          >
            {messages.length === 0 ? (
              <div className="console-chat-empty">
                <strong>开始一段对话</strong>
                <span className="console-muted">选择模型和通道后，输入你想处理的内容。你可以在同一会话里继续追问。</span>
              </div>
            ) : (
              messages.map((m) => {
                if (m.status === 'outcome_unknown') return null;
                if (m.role === 'assistant' && m.status === 'pending') {
                  return (
                    <div key={m.id} className="console-chat-message console-chat-assistant" role="status">
                      <LoaderCircle size={14} aria-hidden className="console-spin" /> 正在生成回复…
                    </div>
                  );
                }
                const shown = shownText(m);
                return (
                  <div key={m.id} className={`console-chat-message console-chat-${m.role}`}>
                    <span className="console-chat-avatar" aria-hidden>
                      {m.role === 'user' ? '我' : initial}
                    </span>
                    <div className="console-chat-bubble">
                      <p>{shown}</p>
                      {m.status === 'failed' ? <p className="console-form-error">{m.error || '请求没有完成'}</p> : null}
                      <div className="console-chat-meta">
                        <span className="console-muted">{messageTime(m.createdAt)}</span>
                        <button type="button" className="console-icon-button" aria-label="复制这条消息" title="复制" onClick={() => void copy(shown)}>
                          <Copy size={12} aria-hidden />
                        </button>
                      </div>
                    </div>
                  </div>
                );
              })
            )}
          </div>

          {lastAssistant && (lastAssistant.status === 'outcome_unknown' || lastAssistant.status === 'failed') ? (
            <div className="console-notice console-tone-warning" role="alert">
              <TriangleAlert size={18} aria-hidden className="console-notice-icon" />
              <div className="console-notice-body">
                <strong>{lastAssistant.status === 'failed' ? '请求失败' : '请求超时'}</strong>
                <span>{lastAssistant.status === 'failed' ? '这次请求没有完成，可以直接重发。' : '本次请求没有收到结果，可以直接重发。'}</span>
              </div>
              <button type="button" className="console-button" disabled={!resendText.trim() || !!active || !modelOffered} onClick={() => void chat.send(resendText)}>
                <RefreshCw size={14} aria-hidden />
                重发
              </button>
            </div>
          ) : null}

          <div className="console-chat-composer">
            <textarea
              ref={composerRef}
              aria-label="请求内容"
              placeholder="输入要处理的内容…"
              value={draft}
              disabled={!!active}
              rows={3}
              onChange={(e) => dispatch({ type: 'draft/set', id: current.id, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  sendDraft();
                }
              }}
            />
            <div className="console-chat-controls">
              <select
                className="console-select"
                aria-label="选择模型"
                value={current.model}
                disabled={!!active}
                onChange={(e) => dispatch({ type: 'session/model', id: current.id, model: e.target.value })}
              >
                {offered.includes(current.model) ? null : <option value={current.model}>{current.model}</option>}
                {offered.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
              {policy.saving || (policy.status !== 'ready' && policy.status !== 'unbound') ? (
                <span className="console-chat-policy">
                  <span className="console-muted">{policy.error || '正在读取通道设置…'}</span>
                  <button type="button" className="console-link-button" onClick={onRefreshPolicy}>
                    重新读取
                  </button>
                </span>
              ) : policy.status === 'ready' ? (
                <span className="console-muted">使用设备{policy.policy?.mode === 'manual' ? '固定通道' : '智能切换'}策略</span>
              ) : (
                <div className="console-chat-channels" role="group" aria-label="选择通道">
                  {channels.map((c) => (
                    <button
                      key={c.code}
                      type="button"
                      className="console-button"
                      aria-pressed={c.code === current.channel}
                      title={c.description}
                      disabled={!!active}
                      onClick={() => dispatch({ type: 'session/channel', id: current.id, channel: c.code })}
                    >
                      {c.name} · {c.priority}
                    </button>
                  ))}
                </div>
              )}
              {active ? (
                <button type="button" className="console-button console-button-danger" onClick={chat.stop}>
                  <Square size={14} aria-hidden />
                  停止
                </button>
              ) : (
                <button type="button" className="console-button console-button-primary" disabled={!channelUsable || !draft.trim() || !modelOffered} onClick={sendDraft}>
                  <Send size={14} aria-hidden />
                  发送
                </button>
              )}
            </div>
            <p className="console-muted console-chat-hint">
              Enter 发送 · Shift + Enter 换行 ·{' '}
              {policy.status === 'ready'
                ? '通道策略与价格可在“价格与通道”页面调整'
                : `当前通道：${sessionChannel?.name ?? '暂未读取'} · 当前折扣：${sessionChannel ? discountText(sessionChannel.priceMultiplier) : '暂未读取'}`}
            </p>
          </div>
        </section>
      </div>

      {deleteAsk ? (
        <Dialog labelledBy="console-delete-title" onDismiss={() => setDeleteAsk(null)}>
          <button type="button" className="console-dialog-close" aria-label="关闭弹窗" onClick={() => setDeleteAsk(null)}>
            <X size={16} aria-hidden />
          </button>
          <div className="console-eyebrow">会话操作</div>
          <h2 id="console-delete-title">删除这段对话？</h2>
          <p className="console-muted">删除后本地历史中的消息将无法恢复。</p>
          <div className="console-dialog-actions">
            <button type="button" className="console-button" onClick={() => setDeleteAsk(null)}>
              暂不操作
            </button>
            <button
              type="button"
              className="console-button console-button-danger"
              onClick={() => {
                dispatch({ type: 'session/delete', id: deleteAsk });
                setDeleteAsk(null);
              }}
            >
              删除对话
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
