// The console's long-lived service objects, built once per mount, and the signals through which
// they reach the hooks of the current render.
import { useState } from 'react';
import { AssistantApiClient } from '../lib/apiClient';
import { ASSISTANT_API_BASE } from '../lib/config';
import { DesktopCommandClient, desktopBridge } from '../lib/desktopClient';
import { RequestStateTracker } from '../lib/requestState';
import { RequestSlots } from '../lib/requestSlots';
import { AssistantSessionManager, SignedInGate } from '../lib/session';
import { SESSION_KEY, removeStored, rememberLoginEmail, writeStored } from '../lib/storage';
import { type AssistantSession, asObject } from '../lib/types';

/**
 * A notice from the service objects to the hooks. Each hook keeps one handler under its own name and
 * replaces it on every render, so the handler sees that render's state; handlers run in the order
 * their owners first registered.
 */
export class Signal<A extends unknown[] = []> {
  private readonly handlers = new Map<string, (...args: A) => void>();

  set(owner: string, handler: (...args: A) => void): void {
    this.handlers.set(owner, handler);
  }

  emit(...args: A): void {
    for (const handler of [...this.handlers.values()]) handler(...args);
  }
}

export interface ConsoleSignals {
  /** The held session changed: sign-in, token refresh, replacement or sign-out. */
  sessionChanged: Signal<[AssistantSession | null]>;
  /** Everything read for the previous account is dropped (sign-out, or a new sign-in adopted). */
  accountReset: Signal;
  /** A refresh failed for good; the user must sign in again. */
  sessionExpired: Signal;
  /** The desktop store refused to keep (or clear) the session. */
  persistFailed: Signal<[message: string, clearing: boolean]>;
  persistDone: Signal;
}

export interface ConsoleServices {
  api: AssistantApiClient;
  tracker: RequestStateTracker;
  slots: RequestSlots;
  manager: AssistantSessionManager;
  gate: SignedInGate;
  /** The backend's command client; null in the browser preview. */
  desktop: DesktopCommandClient | null;
  signals: ConsoleSignals;
}

export function createServices(): ConsoleServices {
  const signals: ConsoleSignals = {
    sessionChanged: new Signal(),
    accountReset: new Signal(),
    sessionExpired: new Signal(),
    persistFailed: new Signal(),
    persistDone: new Signal(),
  };
  const bridge = desktopBridge();
  const desktop = bridge ? new DesktopCommandClient(bridge) : null;
  const api = new AssistantApiClient({ baseUrl: ASSISTANT_API_BASE });
  const tracker = new RequestStateTracker();
  const slots = new RequestSlots();
  const manager = new AssistantSessionManager({
    refresh: (refreshToken, account) => api.refresh(refreshToken, account),
    persist: async (session) => {
      const clearing = session === null;
      const failure = clearing ? '清除登录记录失败，请重试' : '保存登录状态失败，请重试';
      if (desktop) {
        let ok: boolean;
        try {
          const answer = clearing ? await desktop.call('clear_assistant_session') : await desktop.call('save_assistant_session', { session });
          ok = asObject(answer).status === 'ok';
        } catch {
          ok = false;
        }
        if (!ok) {
          signals.persistFailed.emit(failure, clearing);
          throw new Error(failure);
        }
        removeStored('session', SESSION_KEY);
        signals.persistDone.emit();
        return;
      }
      if (session) writeStored('session', SESSION_KEY, JSON.stringify(session));
      else removeStored('session', SESSION_KEY);
    },
    onChange: (session) => {
      const before = api.getRequestScope();
      const scope = api.setRequestScope(session?.account.id ?? '');
      if (scope !== before) tracker.reset(scope);
      if (session) rememberLoginEmail(session.account.email);
      signals.sessionChanged.emit(session);
    },
    onExpired: () => signals.sessionExpired.emit(),
  });
  api.setAuthenticatedRequest((token, action) => manager.run(token, action));
  const gate = new SignedInGate(manager, (token) => api.account(token));
  tracker.reset(api.getRequestScope());
  if (typeof navigator !== 'undefined' && navigator.onLine === false) tracker.setOffline(true);
  return { api, tracker, slots, manager, gate, desktop, signals };
}

/** The service objects of this mount; built on the first render and kept. */
export function useConsoleServices(): ConsoleServices {
  const [services] = useState(createServices);
  return services;
}

/** Keeps `handler` as `owner`'s handler of `signal`; set during render so it is in place before any effect runs. */
export function useSignal<A extends unknown[]>(signal: Signal<A>, owner: string, handler: (...args: A) => void): void {
  signal.set(owner, handler);
}
