// This computer as a device of a cloud business: its id, its signing key (held natively), its
// registration, and the short-lived device token that sync requests carry.
import { stripSlashes, type FetchLike, type Timers } from '../cloud/http';
import type { CloudSettings } from '../cloud/client';
import { invokeCommand, type InvokeFn } from '../native/invoke';
import type { Clock } from '../schema/ids';
import { syncRequest, TransportError } from './transport';

// Agreed with the server: the signed text begins with it, so a signature made for this protocol
// can never be replayed as one for another.
export const SYNC_PROTOCOL_TAG = 'vorna-sync-v2';
export const TOKEN_MARGIN_MS = 60000;
export const SIGN_IN_AGAIN = 'Sign in again to set up this computer for offline use.';
export const DEVICE_NAME = 'Vorna Desktop';
export const DEVICE_PLATFORM = 'desktop';

export interface DeviceKey {
  // Base64 of the SubjectPublicKeyInfo DER; the key is made on first use.
  publicKey(): Promise<string>;
  // Base64 DER ECDSA P-256 signature of the text.
  sign(message: string): Promise<string>;
}

export function nativeDeviceKey(deviceId: string, invoke: InvokeFn = invokeCommand): DeviceKey {
  return {
    publicKey: async () => String(await invoke('device_key_ensure', { deviceId })),
    sign: async (message) => String(await invoke('device_key_sign', { deviceId, message })),
  };
}

const JSON_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json' };

export interface DeviceAuthOptions {
  apiBase: string;
  businessId: string;
  deviceId: string;
  key: DeviceKey;
  fetch: FetchLike;
  clock?: Clock;
  timeoutMs?: number;
  timers?: Timers;
  protocolTag?: string;
}

export class DeviceAuth {
  private cached: { token: string; expiresAt: number } | null = null;
  private signingIn: Promise<string> | null = null;
  private readonly clock: Clock;

  constructor(readonly options: DeviceAuthOptions) {
    this.clock = options.clock ?? { now: () => Date.now() };
  }

  getToken(): Promise<string> {
    const c = this.cached;
    if (c && c.expiresAt - this.clock.now() > TOKEN_MARGIN_MS) return Promise.resolve(c.token);
    if (!this.signingIn) {
      const run = this.signIn();
      this.signingIn = run;
      const done = () => {
        if (this.signingIn === run) this.signingIn = null;
      };
      run.then(done, done);
    }
    return this.signingIn;
  }

  invalidate(): void {
    this.cached = null;
  }

  private post<T>(path: string, body: unknown): Promise<T> {
    const o = this.options;
    return syncRequest<T>({
      fetch: o.fetch,
      url: `${stripSlashes(o.apiBase)}/sync/v2/${path}`,
      method: 'POST',
      headers: { ...JSON_HEADERS },
      body,
      timeoutMs: o.timeoutMs,
      timers: o.timers,
    });
  }

  private async signIn(): Promise<string> {
    const { businessId, deviceId, key } = this.options;
    const asked = await this.post<{ challenge?: unknown } | null>('auth/challenge', { business_id: businessId, device_id: deviceId });
    const challenge = asked?.challenge;
    if (typeof challenge !== 'string' || challenge === '') throw new TransportError('auth', 'No challenge returned');
    const signature = await key.sign([this.options.protocolTag ?? SYNC_PROTOCOL_TAG, businessId, deviceId, challenge].join('|'));
    const answer = await this.post<{ access_token?: unknown; expires_in?: unknown } | null>('auth/token', {
      business_id: businessId,
      device_id: deviceId,
      challenge,
      signature,
    });
    const token = answer?.access_token;
    if (typeof token !== 'string' || token === '') throw new TransportError('auth', 'No token returned');
    const seconds = Number(answer?.expires_in);
    this.cached = { token, expiresAt: this.clock.now() + (Number.isFinite(seconds) ? seconds : 0) * 1000 };
    return token;
  }
}

// The linked store's token provider: a device the server has forgotten is registered again
// (once per token request, one registration at a time) while the computer is online.
export function reRegisteringTokenProvider(
  auth: DeviceAuth,
  options: { isOnline: () => boolean; register: () => Promise<void> },
): () => Promise<string> {
  let registering: Promise<void> | null = null;
  return async () => {
    try {
      return await auth.getToken();
    } catch (e) {
      const unknownDevice =
        e instanceof TransportError && e.status === 404 && /unknown device/i.test(e.message);
      if (!unknownDevice || !options.isOnline()) throw e;
      if (!registering) {
        const run = options.register();
        registering = run;
        const done = () => {
          if (registering === run) registering = null;
        };
        run.then(done, done);
      }
      await registering;
      auth.invalidate();
      return auth.getToken();
    }
  };
}

export interface RegisterDeviceArgs {
  apiBase: string;
  fetch: FetchLike;
  userToken: string;
  clientId: string;
  businessId: string;
  deviceId: string;
  name: string;
  platform: string;
  publicKey: string;
  timeoutMs?: number;
  timers?: Timers;
}

export async function registerDevice(a: RegisterDeviceArgs): Promise<void> {
  await syncRequest({
    fetch: a.fetch,
    url: `${stripSlashes(a.apiBase)}/sync/v2/devices`,
    method: 'POST',
    headers: {
      ...JSON_HEADERS,
      Authorization: `Bearer ${a.userToken}`,
      'client-id': a.clientId,
      'X-Business-ID': a.businessId,
    },
    body: { device_id: a.deviceId, name: a.name, platform: a.platform, public_key: a.publicKey },
    timeoutMs: a.timeoutMs,
    timers: a.timers,
  });
}

export interface RegistrationDeps {
  settings: CloudSettings;
  apiBase: () => string;
  clientId: () => string;
  fetch: FetchLike;
  // The user session refresh of the cloud client; the new access token, or null.
  refreshSession: () => Promise<string | null>;
  appInfo: () => Promise<{ platform?: unknown }>;
  timers?: Timers;
}

export async function deviceName(appInfo: RegistrationDeps['appInfo']): Promise<string> {
  try {
    const info = await appInfo();
    if (typeof info?.platform === 'string' && info.platform) return `${DEVICE_NAME} (${info.platform})`;
  } catch {
    // No platform to name; the plain product name will do.
  }
  return DEVICE_NAME;
}

export async function ensureRegistration(
  businessId: string,
  deviceId: string,
  key: DeviceKey,
  deps: RegistrationDeps,
): Promise<void> {
  const name = await deviceName(deps.appInfo);
  const token = deps.settings.get().accessToken;
  if (typeof token !== 'string' || token === '') throw new Error(SIGN_IN_AGAIN);
  const publicKey = await key.publicKey();
  const register = (userToken: string) =>
    registerDevice({
      apiBase: deps.apiBase(),
      fetch: deps.fetch,
      userToken,
      clientId: deps.clientId(),
      businessId,
      deviceId,
      name,
      platform: DEVICE_PLATFORM,
      publicKey,
      timers: deps.timers,
    });
  try {
    await register(token);
  } catch (first) {
    if (!(first instanceof TransportError) || first.kind !== 'auth') throw first;
    const fresh = await deps.refreshSession();
    if (!fresh) throw first;
    await register(fresh);
  }
  const registered = deps.settings.get().registeredDevices ?? {};
  await deps.settings.save({ registeredDevices: { ...registered, [businessId]: true } });
}

export interface DeviceIdDeps {
  settings: CloudSettings;
  secretGet: (name: string) => Promise<string | null>;
  secretSet: (name: string, value: string) => Promise<unknown>;
  newId?: () => string;
}

export function deviceSecretName(businessId: string): string {
  return `device-id-${businessId}`;
}

// One id per business and computer, kept in the settings and mirrored in the keychain so that a
// lost settings file does not make the computer a stranger to its business.
export async function deviceIdFor(businessId: string, deps: DeviceIdDeps): Promise<string> {
  const stored = deps.settings.get().deviceIds?.[businessId];
  let id = typeof stored === 'string' && stored ? stored : null;
  if (!id) {
    try {
      const kept = await deps.secretGet(deviceSecretName(businessId));
      if (typeof kept === 'string' && kept) id = kept;
    } catch {
      // An unreadable keychain counts as no id kept there.
    }
  }
  if (!id) id = (deps.newId ?? (() => crypto.randomUUID()))();
  if (id !== stored) {
    const ids = deps.settings.get().deviceIds ?? {};
    await deps.settings.save({ deviceIds: { ...ids, [businessId]: id } });
  }
  try {
    await deps.secretSet(deviceSecretName(businessId), id);
  } catch {
    // The settings still hold it.
  }
  return id;
}
