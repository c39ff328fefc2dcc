// Errors of the console's service client and the one rule that turns any failure into a message.

export type FailureKind = 'network' | 'timeout' | 'data';

/** The service refused: a non-2xx status, a non-zero code or a missing `data`. */
export class AssistantApiError extends Error {
  readonly status: number;
  readonly reason: string;
  readonly failure = 'service' as const;
  constructor(message: string, status: number, reason = '') {
    super(message);
    this.name = 'AssistantApiError';
    this.status = status;
    this.reason = reason.trim().toUpperCase();
  }
}

/** The request did not get a usable answer. */
export class RequestFailure extends Error {
  readonly failure: FailureKind;
  constructor(message: string, failure: FailureKind) {
    super(message);
    this.failure = failure;
    this.name = failure === 'timeout' ? 'TimeoutError' : 'RequestFailure';
  }
}

export const CANCELLED_MESSAGE = '请求已取消';

export function abortError(): Error {
  try {
    return new DOMException(CANCELLED_MESSAGE, 'AbortError');
  } catch {
    const error = new Error(CANCELLED_MESSAGE);
    error.name = 'AbortError';
    return error;
  }
}

export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

export function isAuthFailure(error: unknown): boolean {
  return error instanceof AssistantApiError && (error.status === 401 || error.reason === 'INVALID_TOKEN');
}

const HAN = /[\u4e00-\u9fff]/;
const LATIN = /[A-Za-z]/;

/** Maps a service refusal (body message, reason, HTTP status) to its fixed Chinese text. */
export function mapServiceMessage(message: unknown, reason: unknown, status: number): string {
  const m = typeof message === 'string' ? message.trim() : '';
  const n = m.toLowerCase().replace(/[\s_-]+/g, ' ').trim();
  const r = typeof reason === 'string' ? reason.trim().toUpperCase() : '';
  if (r === 'TOO_MANY_PENDING' || n === 'too many pending') return '待支付订单已达到上限，请先取消未付款订单后重试';
  if (r === 'INVALID_STATUS') return '订单状态已变化，请刷新后重试';
  if (r === 'NOT_FOUND' || r === 'ORDER_NOT_FOUND' || n === 'order not found') return '当前订单已失效，请重新选择额度包付款';
  if (r === 'CANCEL_RATE_LIMITED') return '取消订单过于频繁，请稍后再试';
  if (r === 'PAYMENT_GATEWAY_ERROR') return '支付宝扫码服务暂不可用，请稍后重新下单';
  if (r === 'INVALID_TOKEN' || n === 'invalid token') return '登录状态已失效，请重新登录';
  if (r === 'INVALID_CREDENTIALS' || n === 'invalid credentials' || n === 'invalid email or password') return '邮箱或密码错误';
  if (r === 'INVALID_VERIFY_CODE') return '验证码错误或已过期，请检查后重试或重新获取';
  if (r === 'VERIFY_CODE_TOO_FREQUENT') return '验证码请求过于频繁，请稍后重新获取';
  if (r === 'VERIFY_CODE_MAX_ATTEMPTS') return '验证码尝试次数已达上限，请重新获取';
  if (r === 'EMAIL_NOT_CONFIGURED') return '验证码邮件服务暂不可用，请联系技术支持';
  if (n.includes('valid plan and alipay')) return '支付宝充值配置无效，请联系管理员';
  if (r === 'PAYMENT_DISABLED' || n === 'payment system is disabled') return '充值服务暂不可用，请稍后再试';
  if (r === 'BALANCE_PAYMENT_DISABLED' || n === 'balance recharge has been disabled') return '余额充值暂未开放';
  if (r === 'INVALID_AMOUNT' || n.startsWith('amount must be') || n === 'amount out of range') return '充值金额不符合要求，请调整后重试';
  if (r === 'INVALID_INPUT' || n === 'invalid request') return '请求参数有误，请检查后重试';
  if (r === 'PLAN_NOT_AVAILABLE' || n.includes('plan not found')) return '模型额度包暂不可购买，请刷新后重试';
  if (r === 'USER_INACTIVE' || n === 'user account is disabled') return '当前账号已停用，请联系管理员';
  if (HAN.test(m) && !LATIN.test(m)) return m;
  if (status === 401) return '登录状态已失效，请重新登录';
  if (status === 403) return '当前账号无权执行此操作';
  if (status === 404) return '请求的功能不存在或已下线';
  if (status === 409) return '请求与当前状态冲突，请刷新后重试';
  if (status === 429) return '操作过于频繁，请稍后再试';
  if (status >= 500) return '服务暂不可用，请稍后再试';
  return '请求未完成，请稍后再试';
}

function nonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

/** Turns any thrown value into one message; `fallback` when nothing usable is found. */
export function errorText(error: unknown, fallback = '操作没有完成'): string {
  if (error instanceof Error) return nonBlank(error.message) ? error.message : fallback;
  if (nonBlank(error)) return error;
  if (typeof error === 'object' && error !== null) {
    const record = error as Record<string, unknown>;
    for (const key of ['message', 'error', 'details']) {
      const value = record[key];
      if (typeof value === 'string' && value !== '') return value;
    }
    try {
      const text = JSON.stringify(error);
      if (text && text !== '{}') return text;
    } catch {
      // a cyclic object has no text form
    }
  }
  return fallback;
}
