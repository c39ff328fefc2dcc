// Holder of the signed-in state. Every authenticated request goes through `run`, which refreshes an
// expired token once per generation (single flight) and repeats the request once.
import { AssistantApiError, abortError, isAuthFailure } from './errors';
import type { AssistantAccount, AssistantSession } from './types';

export interface SessionHooks {
  refresh(refreshToken: string, account: AssistantAccount): Promise<AssistantSession>;
  persist(session: AssistantSession | null): Promise<void>;
  onChange(session: AssistantSession | null): void;
  onExpired(): void;
}

const CHANGED = '登录状态已变化，请重试';

function changedError(): Error {
  return new Error(CHANGED);
}

export class AssistantSessionManager {
  private session: AssistantSession | null = null;
  private generation = 0;
  private valid = new Set<string>();
  private readonly revoked = new Set<string>();
  private inFlight: { generation: number; result: Promise<AssistantSession> } | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private dirty = false;

  constructor(private readonly hooks: SessionHooks) {}

  get current(): AssistantSession | null {
    return this.session;
  }

  get currentGeneration(): number {
    return this.generation;
  }

  replace(session: AssistantSession | null): void {
    for (const token of this.valid) this.revoked.add(token);
    this.generation += 1;
    this.session = session;
    this.dirty = false;
    this.valid = new Set(session ? [session.accessToken] : []);
    if (session) this.revoked.delete(session.accessToken);
    this.hooks.onChange(session);
  }

  isCurrent(token: string): boolean {
    return this.session !== null && this.valid.has(token) && !this.revoked.has(token);
  }

  /**
   * Persists `session`, then holds it. `beforeHold` runs in the same step, right before the hold:
   * whatever it drops (the previous account's reads) is gone before anything can start for the new
   * session, so none of the new session's own first work is dropped with it.
   */
  adopt(session: AssistantSession, beforeHold?: () => void): Promise<void> {
    const g = this.generation;
    return this.enqueue(async () => {
      if (g !== this.generation) throw changedError();
      await this.hooks.persist(session);
      if (g !== this.generation) throw changedError();
      beforeHold?.();
      this.replace(session);
    });
  }

  clear(): Promise<void> {
    this.replace(null);
    return this.enqueue(() => this.hooks.persist(null));
  }

  /** Calls `action` with the access token to use; refreshes and retries once on an auth failure. */
  async run<T>(token: string, action: (token: string) => Promise<T>): Promise<T> {
    if (this.revoked.has(token)) throw changedError();
    if (!this.session || !this.valid.has(token)) return action(token);
    const g = this.generation;
    if (this.dirty) await this.flush(g);
    const first = this.test(g).accessToken;
    try {
      const result = await action(first);
      this.test(g);
      return result;
    } catch (error) {
      this.test(g);
      if (!isAuthFailure(error)) throw error;
    }
    if (this.test(g).accessToken === first) await this.refresh(g);
    if (this.dirty) await this.flush(g);
    const second = this.test(g).accessToken;
    try {
      const result = await action(second);
      this.test(g);
      return result;
    } catch (error) {
      if (isAuthFailure(error) && this.test(g).accessToken === second) await this.expire(g);
      throw error;
    }
  }

  /** The held session, provided the generation `g` is still current. */
  private test(g: number): AssistantSession {
    if (g !== this.generation || !this.session) throw changedError();
    return this.session;
  }

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const result = this.chain.then(step);
    this.chain = result.catch(() => undefined);
    return result;
  }

  private async expire(g: number): Promise<void> {
    if (g !== this.generation) return;
    this.replace(null);
    this.hooks.onExpired();
    await this.enqueue(() => this.hooks.persist(null));
  }

  private flush(g: number): Promise<void> {
    return this.enqueue(async () => {
      this.test(g);
      if (!this.dirty) return;
      const persisted = this.session;
      await this.hooks.persist(persisted);
      this.test(g);
      if (this.session === persisted) this.dirty = false;
    });
  }

  private refresh(g: number): Promise<AssistantSession> {
    const held = this.test(g);
    if (this.inFlight && this.inFlight.generation === g) return this.inFlight.result;
    const result = (async () => {
      if (!held.refreshToken) {
        await this.expire(g);
        throw new AssistantApiError('登录状态已失效，请重新登录', 401);
      }
      let next: AssistantSession;
      try {
        next = await this.hooks.refresh(held.refreshToken, held.account);
      } catch (error) {
        this.test(g);
        if (isAuthFailure(error)) await this.expire(g);
        throw error;
      }
      this.test(g);
      if (next.account.id !== held.account.id) {
        await this.expire(g);
        throw new AssistantApiError('登录续期返回的账号不一致，请重新登录', 401);
      }
      this.session = next;
      this.dirty = true;
      this.valid.add(next.accessToken);
      this.revoked.delete(next.accessToken);
      this.hooks.onChange(next);
      await this.flush(g);
      this.test(g);
      return next;
    })();
    const record = { generation: g, result };
    this.inFlight = record;
    const done = () => {
      if (this.inFlight === record) this.inFlight = null;
    };
    result.then(done, done);
    return result;
  }
}

/** Runs actions that need a verified sign-in one at a time, in call order. */
export class SignedInGate {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly manager: AssistantSessionManager,
    private readonly readAccount: (token: string) => Promise<unknown>,
  ) {}

  run<T>(token: string, action: (token: string) => Promise<T>, signal?: AbortSignal): Promise<T> {
    const step = async () => {
      if (signal?.aborted) throw abortError();
      // readAccount goes through the client's authentication hook, so an expired token is
      // refreshed there before the action runs.
      await this.readAccount(token);
      if (signal?.aborted) throw abortError();
      return this.manager.run(token, action);
    };
    const result = this.queue.then(step);
    this.queue = result.catch(() => undefined);
    return result;
  }
}
