// @vitest-environment happy-dom
import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useShellApi } from '../app/shellApi';
import type { ShellApi } from '../app/shellTypes';

/** A shell whose every group member answers with the render it came from. */
function shellOf(render: number): ShellApi {
  const mark = () => render;
  return {
    api: { render } as unknown as ShellApi['api'],
    desktopClient: null,
    frame: { navigate: mark, notify: mark },
    session: { signOut: mark },
    account: { openUsage: mark },
    codex: { launch: mark },
    update: { check: mark },
    support: { openContact: mark, closeContact: mark },
  } as unknown as ShellApi;
}

describe('useShellApi', () => {
  it('keeps every group and member the same across renders, and each member runs the latest render', () => {
    const { result, rerender } = renderHook(({ render }) => useShellApi(shellOf(render)), { initialProps: { render: 1 } });
    const first = result.current;
    const navigate = first.frame.navigate;
    rerender({ render: 2 });
    expect(result.current).toBe(first); // views and effects may hold the shell for the page's life
    expect(result.current.frame.navigate).toBe(navigate);
    const call = (f: unknown) => (f as () => number)();
    expect(call(navigate)).toBe(2); // a member held since the first render runs the second render's code
    expect(call(result.current.support.closeContact)).toBe(2);
    expect((result.current.api as unknown as { render: number }).render).toBe(1); // the clients never change
  });
});
