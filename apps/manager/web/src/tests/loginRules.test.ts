import { describe, expect, it } from 'vitest';
import { codeButtonLabel, codeWaitSeconds, emailKey, remainingSeconds, signInProblem } from '../views/loginRules';

describe('sign-in form rules', () => {
  it.each([
    ['login', '', 'x', '', true, { field: 'email', text: '请输入正确的邮箱地址。' }],
    ['login', 'a@b.cn', '', '', true, { field: 'password', text: '请输入密码。' }],
    ['register', 'a@b.cn', '12345', '', true, { field: 'password', text: '密码至少需要 6 位。' }],
    ['register', 'a@b.cn', '123456', ' ', true, { field: 'code', text: '请输入邮箱验证码。' }],
    ['login', 'a@b.cn', 'x', '', false, { field: 'agree', text: '请先同意服务协议和隐私政策。' }],
    ['register', 'a@b.cn', '123456', '123456', true, null],
  ] as const)('%s %j %j %j agreed=%s', (mode, email, password, code, agreed, expected) => {
    // The field is where focus goes, so a keyboard user lands on what to correct.
    expect(signInProblem(mode, email, password, code, agreed)).toEqual(expected);
  });

  it('code waits', () => {
    expect(codeWaitSeconds(undefined)).toBe(60);
    expect(codeWaitSeconds(30.2)).toBe(31);
    expect(codeWaitSeconds(-1)).toBe(60);
    expect(codeWaitSeconds(Number.NaN)).toBe(60);
    expect(emailKey(' Demo@Pellory.TEST ')).toBe(emailKey('demo@pellory.test'));
    expect(remainingSeconds(10_000, 9_001)).toBe(1);
    expect(remainingSeconds(10_000, 10_500)).toBe(0);
    expect(codeButtonLabel(false, 31, true)).toBe('31 秒后重发');
    expect(codeButtonLabel(false, 0, true)).toBe('重新获取');
    expect(codeButtonLabel(false, 0, false)).toBe('获取验证码');
    expect(codeButtonLabel(true, 5, true)).toBe('发送中…');
  });
});
