import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/errors';
import { SESSION_KEY, readStored, removeStored } from '../../lib/storage';
import { type AssistantSession, asObject, isAssistantSession, isObject } from '../../lib/types';
import { type ConsoleServices, useSignal } from '../services';
import type { SessionProblem, ViewId } from '../shellTypes';
import { useLatest } from './useLatest';

/** The preview keeps its sign-in in session storage; a stored value that is not a session is dropped. */
function readPreviewSession(): AssistantSession | null {
  const raw = readStored('session', SESSION_KEY);
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (isAssistantSession(value)) return value;
  removeStored('session', SESSION_KEY);
  return null;
}

interface SessionDeps {
  notify(text: string): void;
  setView: Dispatch<SetStateAction<ViewId>>;
  /** Started on the channels page: a sign-in returns there. */
  channelsStart: boolean;
}

/** The signed-in state as the views see it: the stored sign-in at start, sign-in, registration and sign-out. */
export function useSession({ api, manager, gate, desktop, signals }: ConsoleServices, { notify, setView, channelsStart }: SessionDeps) {
  const [signInReady, setSignInReady] = useState(false);
  const [session, setSession] = useState<AssistantSession | null>(null);
  const [sessionProblem, setSessionProblem] = useState<SessionProblem>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [loginBusy, setLoginBusy] = useState(false);
  const [loginShellError, setLoginShellError] = useState('');
  // Sign-in work applies its answer only while its slot is current: a newer attempt, an expiry or a
  // sign-out ends it.
  const signIns = useLatest();
  const signingOutRef = useRef(false);

  useSignal(signals.sessionChanged, 'session', (next) => {
    if (!next) signals.accountReset.emit();
    setSession(next);
  });
  useSignal(signals.sessionExpired, 'session', () => {
    signIns.cancel('signIn');
    setLoginBusy(false);
    setLoginShellError('登录状态已失效，请重新登录');
    setView('login');
  });
  useSignal(signals.persistFailed, 'session', (message, clearing) => {
    notify(message);
    if (clearing) setSessionProblem('clear');
  });
  useSignal(signals.persistDone, 'session', () => setSessionProblem(null));

  const readStoredSignIn = useCallback(() => {
    const slot = signIns.join('signIn');
    if (!desktop) {
      manager.replace(readPreviewSession());
      setSignInReady(true);
      return;
    }
    setSignInReady(false);
    desktop.call('load_assistant_session').then(
      (answer) => {
        if (!slot.isCurrent()) return;
        const a = asObject(answer);
        const hasKeys = 'accessToken' in a || 'account' in a;
        const candidate = { accessToken: a.accessToken, refreshToken: a.refreshToken, account: a.account };
        if (!isObject(answer) || a.status !== 'ok' || (hasKeys && !isAssistantSession(candidate))) {
          setSessionProblem('load');
          return;
        }
        manager.replace(hasKeys ? (candidate as AssistantSession) : null);
        removeStored('session', SESSION_KEY);
        setSessionProblem(null);
        setSignInReady(true);
      },
      () => {
        if (slot.isCurrent()) setSessionProblem('load');
      },
    );
  }, [desktop, manager, signIns]);

  useEffect(() => {
    readStoredSignIn();
  }, [readStoredSignIn]);

  const attempt = useCallback(
    async (run: () => Promise<AssistantSession>, after: () => void, fallback: string) => {
      const slot = signIns.begin('signIn');
      setLoginBusy(true);
      setLoginShellError('');
      try {
        const next = await run();
        if (!slot.isCurrent()) return;
        // The previous account's data is dropped as the new session is taken, not after: once it is
        // held the account reads start for it, and a reset after that would cancel them.
        await manager.adopt(next, () => signals.accountReset.emit());
        if (!slot.isCurrent()) return;
        after();
      } catch (error) {
        if (slot.isCurrent()) setLoginShellError(errorText(error, fallback));
      } finally {
        if (slot.isCurrent()) setLoginBusy(false);
      }
    },
    [manager, signals, signIns],
  );

  const signIn = useCallback(
    (email: string, password: string) =>
      attempt(
        () => api.login(email, password),
        () => {
          setView(channelsStart ? 'channels' : 'home');
          notify('登录成功');
        },
        '登录失败，请稍后重试',
      ),
    [api, attempt, notify, setView, channelsStart],
  );

  const register = useCallback(
    (email: string, password: string, code: string) =>
      attempt(
        () => api.register(email, password, code),
        () => {
          setView('home');
          notify('注册成功，账号已自动登录');
        },
        '注册失败，请稍后重试',
      ),
    [api, attempt, notify, setView],
  );

  const signOut = useCallback(async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    signIns.cancel('signIn');
    setLoginBusy(false);
    const clearing = manager.clear();
    setView('home');
    try {
      await clearing;
      setSignInReady(true);
      notify('已退出账号');
    } catch {
      setSessionProblem('clear');
    } finally {
      signingOutRef.current = false;
      setSigningOut(false);
    }
  }, [manager, notify, setView, signIns]);

  const sendVerifyCode = useCallback((email: string) => api.sendVerifyCode(email), [api]);
  const clearLoginError = useCallback(() => setLoginShellError(''), []);

  /** Proves the sign-in is still valid: the gate re-reads the account with the current token. */
  const prepareAccess = useCallback(async () => {
    const held = manager.current;
    if (!held) throw new Error('请先登录Pellory。');
    await gate.run(held.accessToken, async () => undefined);
  }, [manager, gate]);

  return {
    session,
    signInReady,
    sessionProblem,
    signingOut,
    /** The sign-in form waits while a sign-in runs, the stored one is unknown, or a sign-out is pending. */
    formBusy: loginBusy || !signInReady || signingOut || sessionProblem !== null,
    loginShellError,
    readStoredSignIn,
    signIn,
    register,
    signOut,
    sendVerifyCode,
    clearLoginError,
    prepareAccess,
  };
}
