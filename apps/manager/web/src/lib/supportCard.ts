// The contact card of the support page: a static document of the service with a built-in fallback.
import { isObject } from './types';

export interface SupportCard {
  version: number;
  enabled: boolean;
  name: string;
  status: string;
  description: string;
  phone: string;
  wechat: string;
  working_hours: string;
  avatar_url: string;
  qr_code_url: string;
}

export const SUPPORT_CARD_PATH = '/config/assistant-support.json';
export const SUPPORT_CARD_TIMEOUT_MS = 3_500;

// The operator's support desk. These values ship with the console; the service's document
// replaces them when it is valid.
export const BUILT_IN_SUPPORT_CARD: SupportCard = {
  version: 1,
  enabled: true,
  name: 'Pellory 客服小佩',
  status: '在线服务',
  description: '我们随时为您服务',
  phone: '400-820-6600',
  wechat: 'pellory-support',
  working_hours: '00:00 - 23:59',
  avatar_url: '',
  qr_code_url: '',
};

const TEXT_FIELDS = ['name', 'status', 'description', 'phone', 'wechat', 'working_hours'] as const;

function httpsUrl(value: unknown): string {
  if (typeof value !== 'string' || value.trim() === '') return '';
  try {
    const url = new URL(value.trim());
    return url.protocol === 'https:' ? url.toString() : '';
  } catch {
    return '';
  }
}

export function normaliseSupportCard(value: unknown): SupportCard {
  const doc = isObject(value) ? value : {};
  const card: SupportCard = {
    ...BUILT_IN_SUPPORT_CARD,
    version: typeof doc.version === 'number' && Number.isInteger(doc.version) ? doc.version : 1,
    enabled: doc.enabled !== false,
    avatar_url: httpsUrl(doc.avatar_url),
    qr_code_url: httpsUrl(doc.qr_code_url),
  };
  for (const key of TEXT_FIELDS) {
    const raw = doc[key];
    if (typeof raw === 'string' && raw.trim().length <= 160) card[key] = raw.trim();
  }
  return card.version < 1 ? { ...BUILT_IN_SUPPORT_CARD } : card;
}

/** Never fails: any problem with the document gives the built-in card. */
export async function loadSupportCard(url: string, fetchFn: typeof fetch = (i, init) => fetch(i, init)): Promise<SupportCard> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SUPPORT_CARD_TIMEOUT_MS);
  try {
    const response = await fetchFn(url, { cache: 'no-store', headers: { Accept: 'application/json' }, signal: controller.signal });
    if (!response.ok) return { ...BUILT_IN_SUPPORT_CARD };
    return normaliseSupportCard(JSON.parse(await response.text()));
  } catch {
    return { ...BUILT_IN_SUPPORT_CARD };
  } finally {
    clearTimeout(timer);
  }
}
