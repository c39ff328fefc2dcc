import { useRef, useState } from 'react';
import type { ShellApi } from './shellTypes';

type Method = (...args: unknown[]) => unknown;

/**
 * The ShellApi of this mount, built on the first render: each method forwards to the implementation
 * of the latest render, so views and effects may hold it for the page's life. Values that are not
 * functions (the clients) are taken from the first render; they never change.
 */
export function useShellApi(current: ShellApi): ShellApi {
  const latest = useRef(current);
  latest.current = current;
  const [shell] = useState(() => {
    const stable: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(current)) {
      stable[key] = typeof value === 'function' ? (...args: unknown[]) => (latest.current[key as keyof ShellApi] as Method)(...args) : value;
    }
    return stable as unknown as ShellApi;
  });
  return shell;
}
