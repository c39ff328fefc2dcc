import { describe, expect, it } from 'vitest';
import {
  type ActiveRequest,
  type ChatAction,
  type ChatMessage,
  type ChatState,
  chatModelsFromAnswer,
  chatReducer,
  messageTime,
  offeredChatModels,
  repairChatState,
  requestHistory,
  titleFrom,
} from '../lib/chat';

const T0 = '2026-12-14T08:00:00.000Z';
const T1 = '2026-12-14T08:01:00.000Z';

function session(id: string, messages: ChatMessage[] = [], title = '新建对话') {
  return { id, title, model: 'gpt-6.1-sol', channel: 'free' as const, messages, createdAt: T0, updatedAt: T0 };
}

function base(): ChatState {
  return { sessions: [session('s1'), session('s2')], currentSessionId: 's1', drafts: { s1: 'a', s2: 'b' }, activeRequest: null };
}

const request: ActiveRequest = { requestId: 'r1', sessionId: 's1', userMessageId: 'u1', assistantMessageId: 'a1', model: 'gpt-6.1-sol', channel: 'free', startedAt: T1 };
const userMessage: ChatMessage = { id: 'u1', role: 'user', content: '  帮我\n\n写一份   周报，内容包括本周完成的三件事和下周计划  ', createdAt: T1, status: 'completed' };
const ids = { requestId: 'r1', sessionId: 's1', assistantMessageId: 'a1' };

function started(): ChatState {
  return chatReducer(base(), { type: 'request/start', request, message: userMessage });
}

describe('chat reducer', () => {
  it('starts a request: user and pending assistant message, title from the text, the request active', () => {
    const s = started();
    const s1 = s.sessions[0];
    expect(s.activeRequest).toEqual(request);
    expect(s1.title).toBe('帮我 写一份 周报，内容包括本周完成的三件事和下');
    expect(Array.from(s1.title)).toHaveLength(24);
    expect(s1.updatedAt).toBe(T1);
    expect(s1.messages.map((m) => [m.id, m.role, m.status, m.requestId, m.content])).toEqual([
      ['u1', 'user', 'completed', 'r1', userMessage.content],
      ['a1', 'assistant', 'pending', 'r1', ''],
    ]);
  });

  it.each<[string, ChatAction, (before: ChatState, after: ChatState) => void]>([
    ['a second start while one is active', { type: 'request/start', request: { ...request, requestId: 'r2' }, message: userMessage }, (b, a) => expect(a).toBe(b)],
    ['deleting the active session', { type: 'session/delete', id: 's1' }, (b, a) => expect(a).toBe(b)],
    ['completing another request', { type: 'request/complete', ...ids, requestId: 'other', content: 'x', time: T1 }, (b, a) => expect(a).toBe(b)],
    ['failing with another assistant id', { type: 'request/fail', ...ids, assistantMessageId: 'a9', error: 'e', time: T1 }, (b, a) => expect(a).toBe(b)],
    ['cancelling in another session', { type: 'request/cancel', ...ids, sessionId: 's2', time: T1 }, (b, a) => expect(a).toBe(b)],
    ['selecting a session that is not there', { type: 'session/select', id: 'nope' }, (b, a) => expect(a).toBe(b)],
    ['adding a session whose id exists', { type: 'session/add', session: session('s2') }, (b, a) => expect(a).toBe(b)],
  ])('refuses %s', (_name, action, check) => {
    const before = started();
    check(before, chatReducer(before, action));
  });

  it.each<[string, ChatAction, Partial<ChatMessage>, Partial<ChatMessage>]>([
    ['complete', { type: 'request/complete', ...ids, content: '好的', usage: { inputTokens: 1, outputTokens: 2, totalTokens: 3 }, time: '2026-12-14T08:02:00.000Z' }, { status: 'completed' }, { status: 'completed', content: '好的', usage: { inputTokens: 1, outputTokens: 2, totalTokens: 3 } }],
    ['fail', { type: 'request/fail', ...ids, error: '余额不足', time: '2026-12-14T08:02:00.000Z' }, { status: 'failed' }, { status: 'failed', error: '余额不足' }],
    ['cancel', { type: 'request/cancel', ...ids, time: '2026-12-14T08:02:00.000Z' }, { status: 'outcome_unknown', error: '请求结果待确认' }, { status: 'outcome_unknown', error: '请求结果待确认' }],
  ])('%s ends the request and marks its messages', (_name, action, user, assistant) => {
    const after = chatReducer(started(), action);
    expect(after.activeRequest).toBeNull();
    const [u, a] = after.sessions[0].messages;
    expect(u).toMatchObject(user);
    expect(a).toMatchObject(assistant);
    expect(after.sessions[0].updatedAt).toBe('2026-12-14T08:02:00.000Z');
  });

  it('deleting the current session makes the first remaining one current and drops its draft', () => {
    const after = chatReducer(base(), { type: 'session/delete', id: 's1' });
    expect(after.sessions.map((s) => s.id)).toEqual(['s2']);
    expect(after.currentSessionId).toBe('s2');
    expect(after.drafts).toEqual({ s2: 'b' });
    expect(chatReducer(after, { type: 'session/delete', id: 's2' })).toMatchObject({ sessions: [], currentSessionId: '' });
  });

  it('titles: blanks joined, 24 characters, the default when nothing is left', () => {
    expect(titleFrom('   ')).toBe('新建对话');
    expect(titleFrom('a\tb\n\nc')).toBe('a b c');
    expect(titleFrom('😀'.repeat(30))).toBe('😀'.repeat(24));
  });
});

describe('stored history', () => {
  const good = { id: 'm1', role: 'user', content: 'hi', createdAt: T0, status: 'completed' };
  const stored = (sessions: unknown[], extra: Record<string, unknown> = {}) => JSON.stringify({ sessions, currentSessionId: 'x', drafts: {}, activeRequest: null, ...extra });

  it.each<[string, string | null, string[] | null, boolean]>([
    // name, stored text, surviving session ids (null: a fresh state), key removed
    ['nothing stored', null, null, false],
    ['text that is not JSON is left in place', '{oops', null, false],
    ['a list instead of an object', '[]', null, true],
    ['a session with one message of role system', stored([session('a', [good as ChatMessage, { ...good, id: 'm2', role: 'system' } as unknown as ChatMessage])]), null, true],
    ['one bad session among good ones', stored([session('a', [good as ChatMessage]), { ...session('b'), channel: 'vip' }, session('c')]), ['a', 'c'], false],
    ['a message without createdAt', stored([session('a', [{ ...good, createdAt: undefined } as unknown as ChatMessage]), session('b')]), ['b'], false],
  ])('%s', (_name, text, survivors, removed) => {
    let removals = 0;
    const state = repairChatState(text, () => (removals += 1));
    if (survivors === null) {
      expect(state.sessions).toHaveLength(1);
      expect(state.sessions[0]).toMatchObject({ title: '新建对话', model: 'gpt-6.1-sol', channel: 'free', messages: [] });
    } else {
      expect(state.sessions.map((s) => s.id)).toEqual(survivors);
    }
    expect(removals).toBe(removed ? 1 : 0);
    expect(state.activeRequest).toBeNull();
  });

  it('mends what survives: pending becomes outcome_unknown, an empty gpt-5.6-sol session gets gpt-6.1-sol, drafts and current kept', () => {
    const pending = { id: 'a1', role: 'assistant', content: '', createdAt: T0, status: 'pending' };
    const text = JSON.stringify({
      sessions: [session('a', [good as ChatMessage, pending as ChatMessage]), { ...session('b'), model: 'gpt-5.6-sol' }, { ...session('c', [good as ChatMessage]), model: 'gpt-5.6-sol' }],
      currentSessionId: 'b',
      drafts: { a: 'draft a', b: 3, gone: 'x' },
      activeRequest: { requestId: 'r' },
    });
    const state = repairChatState(text, () => undefined);
    expect(state.sessions[0].messages[1]).toMatchObject({ status: 'outcome_unknown', error: '请求在页面关闭前未完成' });
    expect(state.sessions.map((s) => s.model)).toEqual(['gpt-6.1-sol', 'gpt-6.1-sol', 'gpt-5.6-sol']);
    expect(state.drafts).toEqual({ a: 'draft a' });
    expect(state.currentSessionId).toBe('b');
    expect(state.activeRequest).toBeNull();
    expect(repairChatState(JSON.stringify({ sessions: [session('z')], currentSessionId: 'gone' }), () => undefined).currentSessionId).toBe('z');
  });
});

describe('sending', () => {
  const m = (role: 'user' | 'assistant', content: string, status: ChatMessage['status'] = 'completed'): ChatMessage => ({ id: content, role, content, createdAt: T0, status });

  it.each([
    ['a first message', [], '你好', [['user', '你好']]],
    ['a resend after a failure sends the text once', [m('user', '问题一'), m('assistant', '回答一'), m('user', '问题二', 'failed'), m('assistant', '', 'failed')], '问题二', [['user', '问题一'], ['assistant', '回答一'], ['user', '问题二']]],
    ['a completed user text equal to the new one is dropped', [m('user', '再说一遍')], '再说一遍', [['user', '再说一遍']]],
    ['blank and unfinished messages are left out', [m('user', '  '), m('assistant', '部分', 'outcome_unknown'), m('assistant', '好')], '继续', [['assistant', '好'], ['user', '继续']]],
  ] as const)('%s', (_name, messages, next, expected) => {
    expect(requestHistory([...messages], next).map((h) => [h.role, h.content])).toEqual(expected);
  });

  it('offers only the listed openai models, in the service order, first entry winning', () => {
    const answer = [
      { platforms: [{ platform: 'openai', supported_models: [{ name: 'gpt-5.5', platform: 'openai' }, { name: 'gpt-6.1-sol', platform: 'openai' }, { name: 'gpt-5.5', platform: 'openai' }, { name: ' ', platform: 'openai' }] }] },
      { platforms: [{ supported_models: [{ name: 'gpt-6-sol' }, { name: 'gpt-6-astra', platform: 'azure' }] }] },
      'junk',
    ];
    const list = chatModelsFromAnswer(answer);
    expect(list).toEqual([
      { name: 'gpt-5.5', platform: 'openai' },
      { name: 'gpt-6.1-sol', platform: 'openai' },
      { name: 'gpt-6-sol', platform: 'unknown' },
      { name: 'gpt-6-astra', platform: 'azure' },
    ]);
    expect(offeredChatModels(list)).toEqual(['gpt-5.5', 'gpt-6.1-sol']);
  });

  it('message times: today as hours and minutes, other days with month and day', () => {
    const now = new Date(2026, 11, 14, 18, 0);
    expect(messageTime(new Date(2026, 11, 14, 9, 5).toISOString(), now)).toBe('09:05');
    expect(messageTime(new Date(2026, 2, 9, 14, 30).toISOString(), now)).toBe('3月9日 14:30');
  });
});
