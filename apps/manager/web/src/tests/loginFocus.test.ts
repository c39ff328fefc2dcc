// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import LoginView, { type LoginViewProps } from '../views/LoginView';

afterEach(cleanup);

function fakeShell() {
  return {
    frame: { navigate: vi.fn(), notify: vi.fn() },
    session: { signIn: vi.fn(() => new Promise<void>(() => undefined)), register: vi.fn(), sendVerifyCode: vi.fn(), clearLoginError: vi.fn() },
  } as unknown as LoginViewProps['shell'];
}

const view = (shell: LoginViewProps['shell'], busy: boolean, shellError = '') => createElement(LoginView, { busy, shellError, shell });

describe('sign-in form focus', () => {
  it('after a refused sign-in, focus is back on the control that sent the form and the refusal is in the alert', () => {
    const shell = fakeShell();
    const { rerender } = render(view(shell, false));
    fireEvent.change(screen.getByLabelText('邮箱'), { target: { value: 'demo@pellory.test' } });
    fireEvent.change(screen.getByLabelText('密码'), { target: { value: 'wrong-password' } });
    const submit = screen.getByRole('button', { name: '登录' });
    submit.focus();
    fireEvent.submit(submit.closest('form')!);
    expect(shell.session.signIn).toHaveBeenCalledWith('demo@pellory.test', 'wrong-password');
    // A browser drops focus from a control that becomes disabled; happy-dom does not, so do it here.
    act(() => submit.blur());
    rerender(view(shell, true));
    expect(document.activeElement).not.toBe(submit);
    rerender(view(shell, false, '邮箱或密码错误'));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '登录' }));
    expect(screen.getByRole('alert').textContent).toBe('邮箱或密码错误');
  });

  it('a refusal leaves focus alone when it is still in the form (Enter in the password field)', () => {
    const shell = fakeShell();
    const { rerender } = render(view(shell, false));
    fireEvent.change(screen.getByLabelText('邮箱'), { target: { value: 'demo@pellory.test' } });
    const password = screen.getByLabelText('密码');
    fireEvent.change(password, { target: { value: 'wrong-password' } });
    password.focus();
    fireEvent.submit(password.closest('form')!);
    rerender(view(shell, true));
    rerender(view(shell, false, '邮箱或密码错误'));
    expect(document.activeElement).toBe(password);
  });

  it.each([
    ['a wrong e-mail', { email: 'nobody', password: 'x' }, '邮箱', '请输入正确的邮箱地址。'],
    ['no password', { email: 'demo@pellory.test', password: '' }, '密码', '请输入密码。'],
    ['the terms not agreed', { email: 'demo@pellory.test', password: 'x', disagree: true }, '我已阅读并同意服务协议和隐私政策', '请先同意服务协议和隐私政策。'],
  ])('the form\'s own check (%s) puts focus on the field in error and marks it invalid', (_case, input, label, text) => {
    const shell = fakeShell();
    render(view(shell, false));
    fireEvent.change(screen.getByLabelText('邮箱'), { target: { value: input.email } });
    fireEvent.change(screen.getByLabelText('密码'), { target: { value: input.password } });
    if ('disagree' in input) fireEvent.click(screen.getByLabelText('我已阅读并同意服务协议和隐私政策'));
    const submit = screen.getByRole('button', { name: '登录' });
    submit.focus();
    fireEvent.submit(submit.closest('form')!);
    expect(shell.session.signIn).not.toHaveBeenCalled();
    const field = screen.getByLabelText(label);
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('alert').textContent).toBe(text);
  });
});
