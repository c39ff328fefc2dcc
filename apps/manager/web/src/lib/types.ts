// Records the console builds from the cloud service's answers.

export interface AssistantAccount {
  id: string;
  email: string;
  displayName: string;
  balance: number;
}

export interface AssistantSession {
  accessToken: string;
  refreshToken: string;
  account: AssistantAccount;
}

export interface CreditPlan {
  id: string;
  name: string;
  description: string;
  price: number;
  creditUsd: number;
  features: string[];
  recommended: boolean;
}

export type ChannelCode = 'free' | 'plus' | 'pro';

export interface ServiceChannel {
  code: ChannelCode;
  name: string;
  description: string;
  priority: number;
  priceMultiplier: number;
}

export interface UsageRecord {
  id: string;
  model: string;
  channelName?: string;
  channelMultiplier?: number;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  reasoningEffort: string | null;
  totalTokens: number;
  amount: number;
  createdAt: string;
}

export interface UsagePage {
  items: UsageRecord[];
  total: number;
  page: number;
  pageSize: number;
  pages: number;
}

export const EMPTY_USAGE_PAGE: UsagePage = { items: [], total: 0, page: 1, pageSize: 5, pages: 1 };

export interface UsageSummary {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  totalTokens: number;
  amount: number;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: unknown };

export function asObject(value: unknown): JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as JsonObject) : {};
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function num(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** Tests a stored or answered session: the shape every holder of a sign-in must have. */
export function isAssistantSession(value: unknown): value is AssistantSession {
  if (!isObject(value)) return false;
  const account = value.account;
  return (
    typeof value.accessToken === 'string' &&
    value.accessToken.trim() !== '' &&
    typeof value.refreshToken === 'string' &&
    isObject(account) &&
    typeof account.id === 'string' &&
    typeof account.email === 'string' &&
    typeof account.displayName === 'string' &&
    typeof account.balance === 'number'
  );
}
