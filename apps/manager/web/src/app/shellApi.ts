import { useRef, useState } from 'react';
import type { ShellApi } from './shellTypes';

type Method = (...args: unknown[]) => unknown;
type Group = Record<string, Method>;

const CLIENTS = new Set<string>(['api', 'desktopClient']);

/**
 * The ShellApi of this mount, built on the first render: each method of each group forwards to the
 * implementation of the latest render, so views and effects may hold it for the page's life. The
 * clients are taken from the first render; they never change.
 */
export function useShellApi(current: ShellApi): ShellApi {
  const latest = useRef(current);
  latest.current = current;
  const [shell] = useState(() => {
    const stable: Record<string, unknown> = {};
    for (const [name, value] of Object.entries(current)) {
      if (CLIENTS.has(name)) {
        stable[name] = value;
        continue;
      }
      const group: Group = {};
      for (const key of Object.keys(value as Group)) {
        group[key] = (...args: unknown[]) => (latest.current as unknown as Record<string, Group>)[name][key](...args);
      }
      stable[name] = group;
    }
    return stable as unknown as ShellApi;
  });
  return shell;
}
