// Sign-in, registration and the session's renewal.
import { AssistantApiError, RequestFailure } from '../errors';
import { type AssistantAccount, type AssistantSession, asObject, isObject, num, text } from '../types';
import type { ApiTransport } from './transport';

export function accountFromUser(user: unknown): AssistantAccount {
  const u = asObject(user);
  const email = text(u.email);
  const username = text(u.username).trim();
  const id = u.id === undefined || u.id === null ? '' : String(u.id);
  return { id, email, displayName: username || email, balance: num(u.balance) };
}

function sessionFrom(data: unknown): AssistantSession {
  const d = asObject(data);
  if (typeof d.access_token !== 'string' || !d.access_token || !isObject(d.user)) {
    throw new RequestFailure('登录成功但未返回完整账号信息', 'data');
  }
  return { accessToken: d.access_token, refreshToken: text(d.refresh_token), account: accountFromUser(d.user) };
}

export const authRequests = {
  async login(this: ApiTransport, email: string, password: string): Promise<AssistantSession> {
    const data = asObject(await this.request({ method: 'POST', path: '/auth/login', body: { email: email.trim(), password } }));
    if (data.requires_2fa === true) {
      throw new AssistantApiError('当前账号启用了两步验证，请先在Pellory完成登录', 200, '');
    }
    return sessionFrom(data);
  },

  async register(this: ApiTransport, email: string, password: string, code: string): Promise<AssistantSession> {
    const data = await this.request({
      method: 'POST',
      path: '/auth/register',
      body: { email: email.trim(), password, verify_code: code.trim() },
    });
    return sessionFrom(data);
  },

  async sendVerifyCode(this: ApiTransport, email: string): Promise<number> {
    const data = asObject(await this.request({ method: 'POST', path: '/auth/send-verify-code', body: { email: email.trim() } }));
    return 'countdown' in data ? (data.countdown as number) : 60;
  },

  async refresh(this: ApiTransport, refreshToken: string, account: AssistantAccount): Promise<AssistantSession> {
    const data = asObject(
      await this.request({ method: 'POST', path: '/auth/refresh', body: { refresh_token: refreshToken }, limit: true }),
    );
    const accessToken = text(data.access_token);
    if (!accessToken.trim()) throw new RequestFailure('登录续期未返回有效信息，请重试', 'data');
    return {
      accessToken,
      refreshToken: text(data.refresh_token) || refreshToken,
      account: isObject(data.user) ? accountFromUser(data.user) : account,
    };
  },
};
