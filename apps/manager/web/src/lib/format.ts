// Display rules shared by the views.
import type { AccountStatus } from '../app/shellTypes';
import type { AssistantAccount } from './types';

export function displayName(account: AssistantAccount | null, status: AccountStatus): string {
  if (account?.displayName) return account.displayName;
  if (account?.email) return account.email;
  return status === 'unavailable' ? '账户暂不可用' : '账户加载中';
}

export function balanceText(account: AssistantAccount | null, status: AccountStatus): string {
  if (!account || status !== 'ready' || !Number.isFinite(account.balance)) return '暂未读取';
  return `$${Math.max(0, account.balance).toFixed(4)}`;
}

export function sizeText(bytes: number | null | undefined): string {
  if (!bytes) return '大小未知';
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// Made on first use: building a number format loads the locale's data, which the first view
// does not need.
let groupingFormat: Intl.NumberFormat | null = null;
function grouping(): Intl.NumberFormat {
  groupingFormat ??= new Intl.NumberFormat('zh-CN');
  return groupingFormat;
}

export function grouped(n: number): string {
  return grouping().format(n);
}

export function shortTokens(count: number): string {
  const n = Number.isFinite(count) && count > 0 ? count : 0;
  if (n < 1000) return grouping().format(n);
  const [value, suffix] = n >= 1_000_000 ? [n / 1_000_000, 'M'] : [n / 1000, 'K'];
  return `${value.toFixed(1).replace(/\.0$/, '')}${suffix}`;
}

export function usageTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false });
}
