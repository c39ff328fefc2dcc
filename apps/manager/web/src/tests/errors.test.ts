import { describe, expect, it } from 'vitest';
import { AssistantApiClient } from '../lib/apiClient';
import { AssistantApiError, RequestFailure, errorText, mapServiceMessage } from '../lib/errors';
import { scriptedFetch } from './helpers';

describe('service message mapping', () => {
  const table: [string, string, number, string][] = [
    ['', 'TOO_MANY_PENDING', 400, '待支付订单已达到上限，请先取消未付款订单后重试'],
    ['Too  Many_Pending', '', 400, '待支付订单已达到上限，请先取消未付款订单后重试'],
    ['', 'invalid_status', 409, '订单状态已变化，请刷新后重试'],
    ['', 'ORDER_NOT_FOUND', 404, '当前订单已失效，请重新选择额度包付款'],
    ['order-not-found', '', 404, '当前订单已失效，请重新选择额度包付款'],
    ['', 'CANCEL_RATE_LIMITED', 429, '取消订单过于频繁，请稍后再试'],
    ['', 'PAYMENT_GATEWAY_ERROR', 502, '支付宝扫码服务暂不可用，请稍后重新下单'],
    ['', ' invalid_token ', 401, '登录状态已失效，请重新登录'],
    ['  INVALID__EMAIL - or_PASSWORD ', '', 400, '邮箱或密码错误'],
    ['invalid credentials', '', 400, '邮箱或密码错误'],
    ['', 'INVALID_VERIFY_CODE', 400, '验证码错误或已过期，请检查后重试或重新获取'],
    ['', 'VERIFY_CODE_TOO_FREQUENT', 429, '验证码请求过于频繁，请稍后重新获取'],
    ['', 'VERIFY_CODE_MAX_ATTEMPTS', 400, '验证码尝试次数已达上限，请重新获取'],
    ['', 'EMAIL_NOT_CONFIGURED', 500, '验证码邮件服务暂不可用，请联系技术支持'],
    ['please choose a valid plan and alipay type', '', 400, '支付宝充值配置无效，请联系管理员'],
    ['Payment system is disabled', '', 403, '充值服务暂不可用，请稍后再试'],
    ['', 'BALANCE_PAYMENT_DISABLED', 403, '余额充值暂未开放'],
    ['amount must be positive', '', 400, '充值金额不符合要求，请调整后重试'],
    ['amount out of range', '', 400, '充值金额不符合要求，请调整后重试'],
    ['invalid request', '', 400, '请求参数有误，请检查后重试'],
    ['', 'INVALID_INPUT', 400, '请求参数有误，请检查后重试'],
    ['the plan not found here', '', 400, '模型额度包暂不可购买，请刷新后重试'],
    ['user account is disabled', '', 403, '当前账号已停用，请联系管理员'],
    ['  余额不足，请充值  ', '', 400, '余额不足，请充值'],
    ['余额不足 balance', '', 403, '当前账号无权执行此操作'],
    ['nope', '', 401, '登录状态已失效，请重新登录'],
    ['', '', 404, '请求的功能不存在或已下线'],
    ['', '', 409, '请求与当前状态冲突，请刷新后重试'],
    ['', '', 429, '操作过于频繁，请稍后再试'],
    ['', '', 503, '服务暂不可用，请稍后再试'],
    ['', '', 400, '请求未完成，请稍后再试'],
  ];
  it.each(table)('message %j reason %j status %i', (message, reason, status, expected) => {
    expect(mapServiceMessage(message, reason, status)).toBe(expected);
  });

  it('takes the first matching row: a reason wins over the Chinese message', () => {
    expect(mapServiceMessage('中文说明', 'INVALID_TOKEN', 400)).toBe('登录状态已失效，请重新登录');
  });
});

describe('envelope rule', () => {
  const client = (body: string, status: number) =>
    new AssistantApiClient({ baseUrl: 'https://svc.test/api/v1/assistant', fetch: scriptedFetch(() => new Response(body, { status })).fetch, onRequestState: () => {} });

  it('refuses code 0 without data and accepts data null', async () => {
    await expect(client('{"code":0}', 200).account('t')).rejects.toBeInstanceOf(AssistantApiError);
    await expect(client('{"code":0,"data":null}', 200).channelPolicy('t', 'dev')).resolves.toBeNull();
  });

  it('maps unreadable bodies by status', async () => {
    const e500 = await client('<html>', 500).account('t').catch((e: unknown) => e);
    expect(e500).toBeInstanceOf(AssistantApiError);
    expect((e500 as AssistantApiError).message).toBe('服务暂不可用，请稍后再试');
    expect((e500 as AssistantApiError).reason).toBe('');
    const e200 = await client('<html>', 200).account('t').catch((e: unknown) => e);
    expect(e200).toBeInstanceOf(RequestFailure);
    expect((e200 as RequestFailure).message).toBe('后台返回了无法识别的数据');
    expect((e200 as RequestFailure).failure).toBe('data');
  });

  it('refuses a non-zero code on a 2xx status and a body that is not an object', async () => {
    const refused = await client('{"code":7,"data":{},"message":"x","reason":" invalid_input "}', 200).account('t').catch((e: unknown) => e);
    expect((refused as AssistantApiError).message).toBe('请求参数有误，请检查后重试');
    expect((refused as AssistantApiError).reason).toBe('INVALID_INPUT');
    const list = await client('[1]', 200).account('t').catch((e: unknown) => e);
    expect((list as RequestFailure).failure).toBe('data');
  });

  it('turns a thrown send into the network failure', async () => {
    const api = new AssistantApiClient({
      baseUrl: 'https://svc.test',
      fetch: (() => Promise.reject(new TypeError('Failed to fetch'))) as typeof fetch,
      onRequestState: () => {},
    });
    const error = await api.account('t').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RequestFailure);
    expect((error as RequestFailure).message).toBe('无法连接服务，请检查网络后重试');
  });
});

describe('error text rule', () => {
  it.each([
    [new Error('坏了'), '坏了'],
    [new Error('  '), '默认'],
    ['文本', '文本'],
    [{ error: 'e' }, 'e'],
    [{ details: 'd' }, 'd'],
    [{ code: 3 }, '{"code":3}'],
    [{}, '默认'],
    [null, '默认'],
  ])('%j', (value, expected) => {
    expect(errorText(value, '默认')).toBe(expected);
  });
});
