import { useCallback, useEffect, useReducer, useRef } from 'react';
import type { AssistantApiClient } from '../../lib/apiClient';
import { type PolicyState, chatChannel } from '../../lib/channelPolicy';
import {
  type ActiveRequest,
  type ChatAction,
  type ChatModelEntry,
  type ChatState,
  type ChatUsage,
  chatReducer,
  chatStorageKey,
  freshChatState,
  newSession,
  offeredChatModels,
  randomId,
  repairChatState,
  requestHistory,
  storedChatText,
} from '../../lib/chat';
import { errorText, isAbortError } from '../../lib/errors';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import { type AssistantSession, asObject, isObject, num, text } from '../../lib/types';
import type { ViewId } from '../shellTypes';
import { useResource } from './useLatest';

const MODELS_TIMEOUT_MS = 8_000;
const NO_MODELS: ChatModelEntry[] = [];

/** The offered models, given up after MODELS_TIMEOUT_MS or when `signal` aborts. */
function readModels(api: AssistantApiClient, token: string, signal: AbortSignal): Promise<ChatModelEntry[]> {
  const controller = new AbortController();
  const stop = () => controller.abort();
  const timer = setTimeout(stop, MODELS_TIMEOUT_MS);
  signal.addEventListener('abort', stop, { once: true });
  return api.models(token, true, controller.signal).finally(() => {
    clearTimeout(timer);
    signal.removeEventListener('abort', stop);
  });
}

interface Owned {
  /** The account the state was loaded for ('' when signed out). */
  owner: string;
  chat: ChatState;
}

type OwnedAction = { type: 'owner'; owner: string; chat: ChatState } | ChatAction;

function ownedReducer(state: Owned, action: OwnedAction): Owned {
  if (action.type === 'owner') return { owner: action.owner, chat: action.chat };
  const chat = chatReducer(state.chat, action);
  return chat === state.chat ? state : { ...state, chat };
}

interface ChatDeps {
  api: AssistantApiClient;
  session: AssistantSession | null;
  deviceId: string;
  policy: PolicyState;
  view: ViewId;
  notify(text: string): void;
  refreshUsageAfterChat(): Promise<void>;
}

function answerContent(answer: unknown): { content: string; usage?: ChatUsage } {
  const a = asObject(answer);
  const choice = Array.isArray(a.choices) ? asObject(a.choices[0]) : {};
  const content = text(asObject(choice.message).content).trim() || '模型已完成响应，请到消费记录查看本次用量。';
  if (!isObject(a.usage)) return { content };
  return {
    content,
    usage: { inputTokens: num(a.usage.prompt_tokens), outputTokens: num(a.usage.completion_tokens), totalTokens: num(a.usage.total_tokens) },
  };
}

/** The chat of the signed-in account: its stored sessions, the model list and the one request in flight. */
export function useChat({ api, session, deviceId, policy, view, notify, refreshUsageAfterChat }: ChatDeps) {
  const accountId = session?.account.id ?? '';
  const token = session?.accessToken ?? '';
  const [{ owner, chat }, dispatch] = useReducer(ownedReducer, undefined, () => ({ owner: '', chat: freshChatState() }));
  const abortRef = useRef<AbortController | null>(null);
  const chatRef = useRef(chat);
  chatRef.current = chat;

  // A change of account loads that account's stored state; signed out, a fresh one. A start
  // without an account keeps the fresh state the reducer began with (no second render at start).
  const started = useRef(false);
  useEffect(() => {
    const first = !started.current;
    started.current = true;
    if (!accountId) {
      if (!first) dispatch({ type: 'owner', owner: '', chat: freshChatState() });
      return;
    }
    const key = chatStorageKey(accountId);
    dispatch({ type: 'owner', owner: accountId, chat: repairChatState(readStored('local', key), () => removeStored('local', key)) });
  }, [accountId]);

  // Written after every change, for the account it was loaded for, never while a request runs.
  useEffect(() => {
    if (!accountId || owner !== accountId || chat.activeRequest) return;
    writeStored('local', chatStorageKey(accountId), storedChatText(chat));
  }, [accountId, owner, chat]);

  // The model list, while the chat page is shown.
  const modelList = useResource(
    view === 'request' && token && accountId ? (signal) => readModels(api, token, signal) : null,
    [api, token, accountId, view],
    { initial: NO_MODELS },
  );
  const models = modelList.value;

  const offered = offeredChatModels(models);
  const current = chat.sessions.find((s) => s.id === chat.currentSessionId) ?? chat.sessions[0] ?? null;

  // A session whose model is not offered takes the first offered one.
  const firstOffered = offered[0] ?? '';
  const currentId = current?.id ?? '';
  const currentOffered = !current || offered.includes(current.model);
  useEffect(() => {
    if (currentId && firstOffered && !currentOffered) dispatch({ type: 'session/model', id: currentId, model: firstOffered });
  }, [currentId, currentOffered, firstOffered]);

  const send = useCallback(
    async (input: string): Promise<void> => {
      const state = chatRef.current;
      const target = state.sessions.find((s) => s.id === state.currentSessionId) ?? state.sessions[0];
      const trimmed = input.trim();
      if (!target || !trimmed || !target.model || state.activeRequest || !offeredChatModels(models).includes(target.model) || !token) return;
      const decision = chatChannel(policy, target.channel);
      if (!decision.ok) {
        notify(decision.error);
        return;
      }
      const history = requestHistory(target.messages, trimmed);
      const startedAt = new Date().toISOString();
      const request: ActiveRequest = {
        requestId: randomId('request'),
        sessionId: target.id,
        userMessageId: randomId('user'),
        assistantMessageId: randomId('assistant'),
        model: target.model,
        channel: target.channel,
        startedAt,
      };
      const controller = new AbortController();
      abortRef.current = controller;
      dispatch({ type: 'request/start', request, message: { id: request.userMessageId, role: 'user', content: trimmed, createdAt: startedAt, status: 'completed' } });
      const ids = { requestId: request.requestId, sessionId: request.sessionId, assistantMessageId: request.assistantMessageId };
      try {
        const answer = await api.modelRequest(token, deviceId, target.model, decision.channel, history, controller.signal);
        const { content, usage } = answerContent(answer);
        dispatch({ type: 'request/complete', ...ids, content, usage, time: new Date().toISOString() });
        dispatch({ type: 'draft/set', id: target.id, text: '' });
        refreshUsageAfterChat().catch((e: unknown) => {
          if (!isAbortError(e)) notify('请求已完成，但消费记录刷新失败，请稍后刷新页面');
        });
      } catch (error) {
        if (controller.signal.aborted || isAbortError(error)) {
          dispatch({ type: 'request/cancel', ...ids, time: new Date().toISOString() });
          refreshUsageAfterChat().catch((e: unknown) => {
            if (!isAbortError(e)) notify('请求已停止等待，请稍后查看消费记录');
          });
          return;
        }
        const message = errorText(error, '模型请求没有完成');
        dispatch({ type: 'request/fail', ...ids, error: message, time: new Date().toISOString() });
        notify(message);
      } finally {
        if (abortRef.current === controller) abortRef.current = null;
      }
    },
    [api, token, deviceId, policy, models, notify, refreshUsageAfterChat],
  );

  const stop = useCallback(() => abortRef.current?.abort(), []);

  const startNew = useCallback(() => {
    const state = chatRef.current;
    const held = state.sessions.find((s) => s.id === state.currentSessionId) ?? state.sessions[0];
    const fresh = newSession(held?.model ?? offeredChatModels(models)[0], held?.channel ?? 'free');
    dispatch({ type: 'session/add', session: fresh });
    dispatch({ type: 'session/select', id: fresh.id });
  }, [models]);

  // Deleting the last session leaves none: a fresh one is started at once.
  useEffect(() => {
    if (chat.sessions.length === 0) startNew();
  }, [chat.sessions.length, startNew]);

  return {
    chat,
    current,
    dispatch: dispatch as (action: ChatAction) => void,
    offered,
    modelsLoading: modelList.loading,
    modelsFailed: modelList.failed,
    reloadModels: modelList.reload,
    send,
    stop,
    startNew,
  };
}
