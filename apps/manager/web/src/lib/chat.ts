// The chat's state: sessions with their messages, drafts and the one active request, changed only by
// `chatReducer`, kept per account in local storage and repaired when read back.
import { isObject } from './types';

export type ChatChannel = 'free' | 'plus' | 'pro';
export type MessageStatus = 'completed' | 'pending' | 'failed' | 'outcome_unknown';

export interface ChatUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  createdAt: string;
  status: MessageStatus;
  requestId?: string;
  error?: string;
  usage?: ChatUsage;
}

export interface ChatSession {
  id: string;
  title: string;
  model: string;
  channel: ChatChannel;
  messages: ChatMessage[];
  createdAt: string;
  updatedAt: string;
}

export interface ActiveRequest {
  requestId: string;
  sessionId: string;
  userMessageId: string;
  assistantMessageId: string;
  model: string;
  channel: ChatChannel;
  startedAt: string;
}

export interface ChatState {
  sessions: ChatSession[];
  currentSessionId: string;
  drafts: Record<string, string>;
  activeRequest: ActiveRequest | null;
}

export const DEFAULT_CHAT_MODEL = 'gpt-6.1-sol';
export const NEW_SESSION_TITLE = '新建对话';
export const OFFERED_CHAT_MODELS = [
  'gpt-6-astra',
  'gpt-6.1-sol',
  'gpt-6-sol',
  'gpt-6-luna',
  'gpt-daybreak-blue-latest',
  'gpt-daybreak-red-latest',
  'gpt-5.6-sol',
  'gpt-5.6-terra',
  'gpt-5.6-luna',
  'gpt-5.5',
];
const CHANNELS: ChatChannel[] = ['free', 'plus', 'pro'];
const STATUSES: MessageStatus[] = ['completed', 'pending', 'failed', 'outcome_unknown'];

export function randomId(prefix: string): string {
  const uuid = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : Math.random().toString(36).slice(2);
  return `${prefix}-${uuid}`;
}

export function newSession(model = DEFAULT_CHAT_MODEL, channel: ChatChannel = 'free', now = new Date().toISOString()): ChatSession {
  return { id: randomId('session'), title: NEW_SESSION_TITLE, model, channel, messages: [], createdAt: now, updatedAt: now };
}

export function freshChatState(): ChatState {
  const session = newSession();
  return { sessions: [session], currentSessionId: session.id, drafts: {}, activeRequest: null };
}

/** The title a new session takes from its first text: blanks joined, at most 24 characters. */
export function titleFrom(textIn: string): string {
  const joined = textIn.trim().replace(/\s+/g, ' ');
  return Array.from(joined).slice(0, 24).join('') || NEW_SESSION_TITLE;
}

export type ChatAction =
  | { type: 'state/reset'; state: ChatState }
  | { type: 'session/add'; session: ChatSession }
  | { type: 'session/select'; id: string }
  | { type: 'session/model'; id: string; model: string }
  | { type: 'session/channel'; id: string; channel: ChatChannel }
  | { type: 'session/delete'; id: string }
  | { type: 'draft/set'; id: string; text: string }
  | { type: 'request/start'; request: ActiveRequest; message: ChatMessage }
  | { type: 'request/complete'; requestId: string; sessionId: string; assistantMessageId: string; content: string; usage?: ChatUsage; time: string }
  | { type: 'request/fail'; requestId: string; sessionId: string; assistantMessageId: string; error: string; time: string }
  | { type: 'request/cancel'; requestId: string; sessionId: string; assistantMessageId: string; time: string };

function updateSession(state: ChatState, id: string, change: (s: ChatSession) => ChatSession): ChatState {
  if (!state.sessions.some((s) => s.id === id)) return state;
  return { ...state, sessions: state.sessions.map((s) => (s.id === id ? change(s) : s)) };
}

function isActive(state: ChatState, a: { requestId: string; sessionId: string; assistantMessageId: string }): boolean {
  const r = state.activeRequest;
  return !!r && r.requestId === a.requestId && r.sessionId === a.sessionId && r.assistantMessageId === a.assistantMessageId;
}

/** Ends the active request: its messages get their final fields, the session its time. */
function finish(state: ChatState, time: string, change: (m: ChatMessage, r: ActiveRequest) => ChatMessage): ChatState {
  const r = state.activeRequest as ActiveRequest;
  const next = updateSession(state, r.sessionId, (s) => ({
    ...s,
    updatedAt: time,
    messages: s.messages.map((m) => (m.id === r.userMessageId || m.id === r.assistantMessageId ? change(m, r) : m)),
  }));
  return { ...next, activeRequest: null };
}

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.type) {
    case 'state/reset':
      return action.state;
    case 'session/add':
      if (state.sessions.some((s) => s.id === action.session.id)) return state;
      return { ...state, sessions: [action.session, ...state.sessions] };
    case 'session/select':
      return state.sessions.some((s) => s.id === action.id) ? { ...state, currentSessionId: action.id } : state;
    case 'session/model':
      return updateSession(state, action.id, (s) => ({ ...s, model: action.model }));
    case 'session/channel':
      return updateSession(state, action.id, (s) => ({ ...s, channel: action.channel }));
    case 'session/delete': {
      if (state.activeRequest?.sessionId === action.id || !state.sessions.some((s) => s.id === action.id)) return state;
      const sessions = state.sessions.filter((s) => s.id !== action.id);
      const drafts = { ...state.drafts };
      delete drafts[action.id];
      const currentSessionId = state.currentSessionId === action.id ? (sessions[0]?.id ?? '') : state.currentSessionId;
      return { ...state, sessions, drafts, currentSessionId };
    }
    case 'draft/set':
      return { ...state, drafts: { ...state.drafts, [action.id]: action.text } };
    case 'request/start': {
      const { request, message } = action;
      if (state.activeRequest || !state.sessions.some((s) => s.id === request.sessionId)) return state;
      const assistant: ChatMessage = {
        id: request.assistantMessageId,
        role: 'assistant',
        content: '',
        createdAt: request.startedAt,
        status: 'pending',
        requestId: request.requestId,
      };
      const next = updateSession(state, request.sessionId, (s) => ({
        ...s,
        title: s.title === NEW_SESSION_TITLE ? titleFrom(message.content) : s.title,
        updatedAt: request.startedAt,
        messages: [...s.messages, { ...message, requestId: request.requestId }, assistant],
      }));
      return { ...next, activeRequest: request };
    }
    case 'request/complete':
      if (!isActive(state, action)) return state;
      return finish(state, action.time, (m, r) => {
        if (m.id !== r.assistantMessageId) return m;
        const done: ChatMessage = { ...m, content: action.content, status: 'completed' };
        delete done.error;
        if (action.usage) done.usage = action.usage;
        else delete done.usage;
        return done;
      });
    case 'request/fail':
      if (!isActive(state, action)) return state;
      return finish(state, action.time, (m, r) => (m.id === r.assistantMessageId ? { ...m, status: 'failed', error: action.error } : { ...m, status: 'failed' }));
    case 'request/cancel':
      if (!isActive(state, action)) return state;
      return finish(state, action.time, (m) => ({ ...m, status: 'outcome_unknown', error: '请求结果待确认' }));
    default:
      return state;
  }
}

export function chatStorageKey(accountId: string): string {
  return `pellory-assistant-chat-history-v1:${encodeURIComponent(accountId)}`;
}

function validMessage(m: unknown): m is ChatMessage {
  return (
    isObject(m) &&
    typeof m.id === 'string' &&
    typeof m.content === 'string' &&
    typeof m.createdAt === 'string' &&
    (m.role === 'user' || m.role === 'assistant') &&
    STATUSES.includes(m.status as MessageStatus)
  );
}

function validSession(s: unknown): s is ChatSession {
  return (
    isObject(s) &&
    typeof s.id === 'string' &&
    typeof s.title === 'string' &&
    typeof s.model === 'string' &&
    typeof s.createdAt === 'string' &&
    typeof s.updatedAt === 'string' &&
    CHANNELS.includes(s.channel as ChatChannel) &&
    Array.isArray(s.messages) &&
    s.messages.every(validMessage)
  );
}

/**
 * Reads an account's stored chat state and mends it: a session with one bad message is dropped whole,
 * messages left pending when the page closed become `outcome_unknown`. `remove` is told when nothing
 * usable is left; text that is not JSON is left in place.
 */
export function repairChatState(stored: string | null, remove: () => void): ChatState {
  if (stored === null) return freshChatState();
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return freshChatState();
  }
  const list = isObject(parsed) && Array.isArray(parsed.sessions) ? parsed.sessions : null;
  const sessions = (list ?? []).filter(validSession).map((s) => ({
    ...s,
    model: s.messages.length === 0 && s.model === 'gpt-5.6-sol' ? DEFAULT_CHAT_MODEL : s.model,
    messages: s.messages.map((m) => (m.status === 'pending' ? { ...m, status: 'outcome_unknown' as const, error: '请求在页面关闭前未完成' } : m)),
  }));
  if (sessions.length === 0) {
    remove();
    return freshChatState();
  }
  const root = parsed as Record<string, unknown>;
  const storedDrafts = isObject(root.drafts) ? root.drafts : {};
  const drafts: Record<string, string> = {};
  for (const s of sessions) if (typeof storedDrafts[s.id] === 'string') drafts[s.id] = storedDrafts[s.id] as string;
  const current = typeof root.currentSessionId === 'string' && sessions.some((s) => s.id === root.currentSessionId) ? root.currentSessionId : sessions[0].id;
  return { sessions, currentSessionId: current, drafts, activeRequest: null };
}

export function storedChatText(state: ChatState): string {
  return JSON.stringify({ sessions: state.sessions, currentSessionId: state.currentSessionId, drafts: state.drafts, activeRequest: null });
}

/** What a send puts on the wire: completed history, the new text once (a resend does not repeat it). */
export function requestHistory(messages: ChatMessage[], textIn: string): { role: 'user' | 'assistant'; content: string }[] {
  const history = messages.filter((m) => m.status === 'completed' && m.content.trim() !== '').map((m) => ({ role: m.role, content: m.content }));
  const last = history[history.length - 1];
  if (last && last.role === 'user' && last.content === textIn) history.pop();
  history.push({ role: 'user', content: textIn });
  return history;
}

export interface ChatModelEntry {
  name: string;
  platform: string;
}

/** GET "/models": groups of platforms of supported models, flattened in answer order. */
export function chatModelsFromAnswer(data: unknown): ChatModelEntry[] {
  const seen = new Set<string>();
  const out: ChatModelEntry[] = [];
  for (const group of Array.isArray(data) ? data : []) {
    if (!isObject(group) || !Array.isArray(group.platforms)) continue;
    for (const platform of group.platforms) {
      if (!isObject(platform) || !Array.isArray(platform.supported_models)) continue;
      for (const m of platform.supported_models) {
        if (!isObject(m) || typeof m.name !== 'string' || !m.name.trim()) continue;
        const entry = { name: m.name, platform: typeof m.platform === 'string' && m.platform ? m.platform : 'unknown' };
        const key = `${entry.platform}\n${entry.name}`;
        if (seen.has(key)) continue;
        seen.add(key);
        out.push(entry);
      }
    }
  }
  return out;
}

export function offeredChatModels(list: ChatModelEntry[]): string[] {
  return list.filter((m) => m.platform === 'openai' && OFFERED_CHAT_MODELS.includes(m.name)).map((m) => m.name);
}

/** Today: 14:05; another day: 3月9日 14:05. */
export function messageTime(iso: string, now = new Date()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const hm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  const sameDay = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return sameDay ? hm : `${d.getMonth() + 1}月${d.getDate()}日 ${hm}`;
}
