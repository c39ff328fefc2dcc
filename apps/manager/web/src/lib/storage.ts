// Guarded access to the web view's storage: unavailable storage reads as empty, writes are dropped.

export const SESSION_KEY = 'pellory-assistant-session';
export const LOGIN_EMAIL_KEY = 'pellory-assistant-login-email';
export const CHANNEL_GUIDE_PREFIX = 'pellory-assistant-channel-guide-v1:';
export const CHAT_HISTORY_PREFIX = 'pellory-assistant-chat-history-v1';
export const PAYMENT_ORDER_PREFIX = 'pellory-assistant-payment-order-v1';
export const BROWSER_INSTALLATION_KEY = 'assistant-browser-installation-id';

type Area = 'local' | 'session';

function area(which: Area): Storage | null {
  try {
    return which === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(which: Area, key: string, value: string): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    // storage full or unavailable: the value is simply not kept
  }
}

export function removeStored(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // unavailable storage holds nothing to remove
  }
}

const INSTALLATION_ID = /^assistant-[a-zA-Z0-9-]{8,54}$/;

/** The preview's device id: stable per browser profile while storage works. */
export function browserInstallationId(): string {
  const stored = readStored('local', BROWSER_INSTALLATION_KEY);
  if (stored && INSTALLATION_ID.test(stored)) return stored;
  const fresh = `assistant-${crypto.randomUUID()}`;
  writeStored('local', BROWSER_INSTALLATION_KEY, fresh);
  return fresh;
}

export function rememberLoginEmail(email: string): void {
  const trimmed = email.trim();
  if (trimmed) writeStored('local', LOGIN_EMAIL_KEY, trimmed);
}

export function rememberedLoginEmail(): string {
  return (readStored('local', LOGIN_EMAIL_KEY) ?? '').trim();
}

export function channelGuideKey(accountId: string): string {
  return CHANNEL_GUIDE_PREFIX + encodeURIComponent(accountId.trim());
}
