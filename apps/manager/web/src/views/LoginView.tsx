import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { X } from 'lucide-react';
import type { ShellApi } from '../app/shellTypes';
import { rememberedLoginEmail } from '../lib/storage';

import { ProductLogo } from './ui';
import { type SignInField, codeButtonLabel, codeWaitSeconds, emailKey, remainingSeconds, signInProblem } from './loginRules';

type Mode = 'login' | 'register';

export interface LoginViewProps {
  /** The shell holds the form: a sign-in runs, the stored one is unknown, or a sign-out is pending. */
  busy: boolean;
  /** The shell's own error line (a failed sign-in, an expired session). */
  shellError: string;
  shell: Pick<ShellApi, 'frame' | 'session'>;
}

export default function LoginView({ busy, shellError, shell }: LoginViewProps) {
  const ids = useId();
  const [mode, setMode] = useState<Mode>('login');
  const [email, setEmail] = useState(rememberedLoginEmail);
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [agreed, setAgreed] = useState(true);
  const [sending, setSending] = useState(false);
  const [waits, setWaits] = useState<Record<string, number>>({});
  const [codeNotice, setCodeNotice] = useState('');
  const [formError, setFormError] = useState('');
  /** The field the form's own check found wrong; it is marked invalid and holds focus. */
  const [invalid, setInvalid] = useState<SignInField | null>(null);
  const [now, setNow] = useState(() => Date.now());
  // A sign-in sent from this form: 'sent' until the shell holds the form, 'running' until it lets go.
  // The form is disabled meanwhile, which takes focus from a control in it; on a refusal focus goes
  // back to the control that sent it.
  const [awaiting, setAwaiting] = useState<'no' | 'sent' | 'running'>('no');
  const sentFrom = useRef<HTMLElement | null>(null);
  const submitRef = useRef<HTMLButtonElement>(null);
  const fieldRefs = {
    email: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
    code: useRef<HTMLInputElement>(null),
    agree: useRef<HTMLInputElement>(null),
  };

  const key = emailKey(email);
  const waitEnd = waits[key];
  const remaining = remainingSeconds(waitEnd, now);

  useEffect(() => {
    if (remaining <= 0) return;
    const id = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(id);
  }, [remaining]);

  useEffect(() => {
    if (awaiting === 'sent' && busy) setAwaiting('running');
    if (awaiting !== 'running' || busy) return;
    setAwaiting('no');
    // Focus still held (Enter in the password field, or the user moved on) stays where it is.
    const holder = document.activeElement;
    if (holder && holder !== document.body) return;
    const origin = sentFrom.current;
    (origin?.isConnected && !origin.matches(':disabled') ? origin : submitRef.current)?.focus();
  }, [awaiting, busy]);

  const clearErrors = () => {
    setFormError('');
    setInvalid(null);
    shell.session.clearLoginError();
  };

  const error = formError || shellError;
  const register = mode === 'register';

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || sending) return;
    const problem = signInProblem(mode, email, password, code, agreed);
    if (problem) {
      setFormError(problem.text);
      setInvalid(problem.field);
      fieldRefs[problem.field].current?.focus();
      return;
    }
    setFormError('');
    setInvalid(null);
    sentFrom.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setAwaiting('sent');
    void (register ? shell.session.register(email, password, code) : shell.session.signIn(email, password));
  };

  const requestCode = async () => {
    if (!email.trim() || !email.includes('@')) {
      setFormError('请先输入正确的邮箱地址。');
      return;
    }
    const forKey = key;
    setSending(true);
    clearErrors();
    setCodeNotice('');
    try {
      const answered = await shell.session.sendVerifyCode(email);
      const seconds = codeWaitSeconds(answered);
      const at = Date.now();
      setNow(at);
      setWaits((w) => ({ ...w, [forKey]: at + seconds * 1000 }));
      setCodeNotice('发送请求已受理，请查看收件箱或垃圾邮件；未收到可在倒计时结束后重新获取。');
    } catch (err) {
      setFormError(err instanceof Error && err.message ? err.message : '验证码发送失败，请稍后重试');
    } finally {
      setSending(false);
    }
  };

  const codeLabel = codeButtonLabel(sending, remaining, waitEnd !== undefined);

  return (
    <div className="console-login-wrap">
      <form className="console-login-card" onSubmit={submit} noValidate>
        <button type="button" className="console-dialog-close" aria-label="返回首页" onClick={() => shell.frame.navigate('home')}>
          <X size={16} aria-hidden />
        </button>
        <ProductLogo size={40} className="console-login-logo" />
        <h2>{register ? '注册Pellory' : '登录Pellory'}</h2>
        <p className="console-muted">{register ? '使用邮箱快速创建账号' : '使用现有账号登录'}</p>
        <label className="console-field" htmlFor={`${ids}-email`}>
          <span>邮箱</span>
          <input
            ref={fieldRefs.email}
            id={`${ids}-email`}
            type="email"
            autoComplete="email"
            autoFocus
            aria-invalid={invalid === 'email' || undefined}
            value={email}
            disabled={busy || sending}
            onChange={(e) => {
              setEmail(e.target.value);
              setCode('');
              setCodeNotice('');
              clearErrors();
            }}
          />
        </label>
        <label className="console-field" htmlFor={`${ids}-password`}>
          <span>密码</span>
          <input
            ref={fieldRefs.password}
            id={`${ids}-password`}
            type="password"
            aria-invalid={invalid === 'password' || undefined}
            autoComplete={register ? 'new-password' : 'current-password'}
            value={password}
            onChange={(e) => {
              setPassword(e.target.value);
              clearErrors();
            }}
          />
        </label>
        {register ? (
          <div className="console-field">
            <label htmlFor={`${ids}-code`}>验证码</label>
            <div className="console-code-row">
              <input
                ref={fieldRefs.code}
                id={`${ids}-code`}
                inputMode="numeric"
                aria-invalid={invalid === 'code' || undefined}
                autoComplete="one-time-code"
                value={code}
                onChange={(e) => {
                  setCode(e.target.value);
                  clearErrors();
                }}
              />
              <button type="button" className="console-button" disabled={busy || sending || remaining > 0} onClick={() => void requestCode()}>
                {codeLabel}
              </button>
            </div>
            {codeNotice ? <p className="console-code-notice">{codeNotice}</p> : null}
          </div>
        ) : null}
        <label className="console-check" htmlFor={`${ids}-agree`}>
          <input
            ref={fieldRefs.agree}
            id={`${ids}-agree`}
            type="checkbox"
            aria-invalid={invalid === 'agree' || undefined}
            checked={agreed}
            onChange={(e) => {
              setAgreed(e.target.checked);
              if (invalid === 'agree') setInvalid(null);
            }}
          />
          <span>我已阅读并同意服务协议和隐私政策</span>
        </label>
        <p className="console-form-error" role="alert">
          {error}
        </p>
        <button ref={submitRef} type="submit" className="console-button console-button-primary console-button-wide" disabled={busy || sending}>
          {busy ? '正在处理…' : register ? '注册并登录' : '登录'}
        </button>
        <button
          type="button"
          className="console-link-button"
          disabled={busy || sending}
          onClick={() => {
            setMode(register ? 'login' : 'register');
            clearErrors();
          }}
        >
          {register ? '已有账号？返回登录' : '没有账号？立即注册'}
        </button>
      </form>
    </div>
  );
}
