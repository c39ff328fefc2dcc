import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module shared with vite.config.ts and the test servers
import { SERVICE_HOST, contentSecurityPolicy } from '../../service-host.mjs';

const header = new URL('../../../../../libs/tessalo/platform/endpoints.hpp', import.meta.url);

describe('service host', () => {
  it('is the host the backend uses', () => {
    if (!existsSync(header)) return; // the web project alone, outside the repository
    const match = /SERVICE_HOST\s*=\s*"([^"]+)"/.exec(readFileSync(header, 'utf8'));
    expect(match?.[1]).toBe(SERVICE_HOST);
  });

  it('is the only outside origin the console may connect to', () => {
    expect(contentSecurityPolicy()).toContain(`connect-src 'self' https://${SERVICE_HOST};`);
  });
});
