// @vitest-environment happy-dom
// The connection check and the account it started under: its connection state belongs to that
// account, the installation id it answers to this machine.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useCloudConnection } from '../app/hooks/useCloudConnection';
import { type ConsoleServices, Signal } from '../app/services';
import { type DesktopCommandClient, type PelloryConnectionRecord, connectionRecord } from '../lib/desktopClient';
import { deferred } from './helpers';

function servicesWithCheck() {
  const checks: ReturnType<typeof deferred<PelloryConnectionRecord>>[] = [];
  const desktop = {
    checkPellory: () => {
      const answer = deferred<PelloryConnectionRecord>();
      checks.push(answer);
      return answer.promise;
    },
  } as unknown as DesktopCommandClient;
  const signals = { accountReset: new Signal() } as unknown as ConsoleServices['signals'];
  const services = { desktop, signals } as unknown as ConsoleServices;
  return { services, checks, reset: () => act(() => signals.accountReset.emit()) };
}

const connected = connectionRecord({ status: 'ok', connected: true, installationId: 'device-0001' });

describe('useCloudConnection: the check', () => {
  it('answered while its account is held: the connection and the device id', async () => {
    const { services, checks } = servicesWithCheck();
    const { result } = renderHook(() => useCloudConnection(services, () => undefined));
    const running = result.current.startCheck()();
    await act(async () => {
      checks[0].resolve(connected);
      await running;
    });
    expect([result.current.connected, result.current.deviceId]).toEqual([true, 'device-0001']);
  });

  it('answered after the account changed (the start finding no stored sign-in, or a sign-in): the device id only', async () => {
    const { services, checks, reset } = servicesWithCheck();
    const { result } = renderHook(() => useCloudConnection(services, () => undefined));
    const running = result.current.startCheck()();
    reset();
    await act(async () => {
      checks[0].resolve(connected);
      await running;
    });
    expect(result.current.connected).toBe(false); // the connection was the previous account's
    // The channel policy is read per device: without the id the price page stays locked, and
    // nothing else asks for it again when the connection cannot be provisioned.
    expect(result.current.deviceId).toBe('device-0001');
  });
});
