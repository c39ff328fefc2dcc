// Rules of the sign-in form that do not depend on the page.

/** Each e-mail has its own code wait; capitals and surrounding blanks do not make another one. */
export const emailKey = (email: string): string => email.trim().toLowerCase();

/** The wait after a code request: the answered countdown up to the next whole second, else 60. */
export function codeWaitSeconds(answered: unknown): number {
  return typeof answered === 'number' && Number.isFinite(answered) && answered >= 0 ? Math.ceil(answered) : 60;
}

export function remainingSeconds(waitEnd: number | undefined, now: number): number {
  return waitEnd === undefined ? 0 : Math.max(0, Math.ceil((waitEnd - now) / 1000));
}

export function codeButtonLabel(sending: boolean, remaining: number, requestedBefore: boolean): string {
  if (sending) return '发送中…';
  if (remaining > 0) return `${remaining} 秒后重发`;
  return requestedBefore ? '重新获取' : '获取验证码';
}

export type SignInField = 'email' | 'password' | 'code' | 'agree';

/** A failed check of the form: its text and the field it is about. */
export interface SignInProblem {
  field: SignInField;
  text: string;
}

/** The form's own checks, in order; the first failure is shown, null when all pass. */
export function signInProblem(mode: 'login' | 'register', email: string, password: string, code: string, agreed: boolean): SignInProblem | null {
  if (!email.trim() || !email.includes('@')) return { field: 'email', text: '请输入正确的邮箱地址。' };
  if (mode === 'register' ? password.length < 6 : password.length === 0) {
    return { field: 'password', text: mode === 'register' ? '密码至少需要 6 位。' : '请输入密码。' };
  }
  if (mode === 'register' && !code.trim()) return { field: 'code', text: '请输入邮箱验证码。' };
  if (!agreed) return { field: 'agree', text: '请先同意服务协议和隐私政策。' };
  return null;
}
