// The sync client of a linked store, wired the way the linked store provider opens it: a device
// sign-in over the monitored cloud transport, re-registering a device the server has forgotten.
import { cloud as sharedCloud, type CloudClient } from '../cloud/client';
import { createNativeBridge } from '../native/bridge';
import { SyncClient } from './client';
import { DeviceAuth, ensureRegistration, nativeDeviceKey, reRegisteringTokenProvider, type DeviceKey } from './device';
import { CLOUD_LONG_REQUEST_TIMEOUT_MS } from '../waits';
import { monitoredFetch } from './transport';

export const LINKED_TIMEOUT_MS = CLOUD_LONG_REQUEST_TIMEOUT_MS;

export interface LinkedSyncOptions {
  businessId: string;
  deviceId: string;
  key?: DeviceKey;
  cloud?: CloudClient;
  timeoutMs?: number;
}

export function linkedSync(options: LinkedSyncOptions): { client: SyncClient; auth: DeviceAuth; key: DeviceKey } {
  const c = options.cloud ?? sharedCloud;
  const key = options.key ?? nativeDeviceKey(options.deviceId);
  const fetch = monitoredFetch(c.transport, c.monitor);
  const apiBase = c.deps.apiBase();
  const auth = new DeviceAuth({
    apiBase,
    businessId: options.businessId,
    deviceId: options.deviceId,
    key,
    fetch,
    timeoutMs: options.timeoutMs ?? LINKED_TIMEOUT_MS,
    timers: c.deps.timers,
  });
  const tokenProvider = reRegisteringTokenProvider(auth, {
    isOnline: () => c.monitor.isOnline(),
    register: () => registerWith(c, options.businessId, options.deviceId, key),
  });
  const client = new SyncClient({
    apiBase,
    clientId: c.clientId(),
    businessId: options.businessId,
    tokenProvider,
    fetch,
    timeoutMs: options.timeoutMs ?? LINKED_TIMEOUT_MS,
    timers: c.deps.timers,
  });
  return { client, auth, key };
}

// Makes sure the cloud knows this computer as a device of the business, with the page's session.
export function registerWith(c: CloudClient, businessId: string, deviceId: string, key: DeviceKey): Promise<void> {
  const bridge = createNativeBridge();
  return ensureRegistration(businessId, deviceId, key, {
    settings: c.settings,
    apiBase: () => c.deps.apiBase(),
    clientId: () => c.clientId(),
    fetch: monitoredFetch(c.transport, c.monitor),
    refreshSession: () => c.refreshSession(),
    appInfo: () => bridge.appInfo(),
    timers: c.deps.timers,
  });
}
