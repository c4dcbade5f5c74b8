// Shortcuts for suites that talk to the stand-in: a signed-in owner with a business, a device key
// made in Node (for tests that do not need the keychain), and plain JSON requests.
import { generateKeyPairSync, sign as signWith } from 'node:crypto';
import type { Cloud } from './server';

export interface Owner {
  email: string;
  password: string;
  businessId: string;
  accessToken: string;
  refreshToken: string;
}

export function seedOwner(cloud: Cloud, email = 'owner@shop.test', businessName = 'Ada Stores'): Owner {
  const password = 'secret-pass-1';
  const user = cloud.state.addUser({ email, password, name: 'Ada' });
  const b = cloud.state.addBusiness(user, { name: businessName });
  const t = cloud.state.signIn(email);
  return { email, password, businessId: b.id, accessToken: t.access_token, refreshToken: t.refresh_token };
}

export interface TestDevice {
  deviceId: string;
  publicKey: string;
  sign(text: string): Promise<string> | string;
}

export function nodeDevice(deviceId = 'device-1'): TestDevice {
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  return {
    deviceId,
    publicKey: publicKey.export({ format: 'der', type: 'spki' }).toString('base64'),
    sign: (text) => signWith('sha256', Buffer.from(text, 'utf8'), { key: privateKey, dsaEncoding: 'der' }).toString('base64'),
  };
}

export interface JsonAnswer {
  status: number;
  body: any;
  headers: Headers;
}

export async function call(
  cloud: Cloud,
  method: string,
  path: string,
  options: { token?: string; business?: string; body?: unknown; headers?: Record<string, string> } = {},
): Promise<JsonAnswer> {
  const headers: Record<string, string> = { accept: 'application/json', ...(options.headers ?? {}) };
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  if (options.business) headers['x-business-id'] = options.business;
  if (options.body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(cloud.apiBase + path, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined, headers: res.headers };
}

export async function registerDevice(cloud: Cloud, owner: Owner, device: TestDevice): Promise<void> {
  const res = await call(cloud, 'POST', '/sync/v2/devices', {
    token: owner.accessToken,
    business: owner.businessId,
    body: { device_id: device.deviceId, name: 'Vorna Desktop (linux)', platform: 'desktop', public_key: device.publicKey },
  });
  if (res.status !== 201) throw new Error(`Registration failed: ${res.status} ${JSON.stringify(res.body)}`);
}

// The challenge-and-signature sign-in of a registered device; returns the device token.
export async function deviceToken(cloud: Cloud, businessId: string, device: TestDevice): Promise<string> {
  const ids = { business_id: businessId, device_id: device.deviceId };
  const ch = await call(cloud, 'POST', '/sync/v2/auth/challenge', { body: ids });
  if (ch.status !== 200) throw new Error(`Challenge failed: ${ch.status} ${JSON.stringify(ch.body)}`);
  const signature = await device.sign([cloud.state.protocolTag, businessId, device.deviceId, ch.body.challenge].join('|'));
  const tok = await call(cloud, 'POST', '/sync/v2/auth/token', { body: { ...ids, challenge: ch.body.challenge, signature } });
  if (tok.status !== 200) throw new Error(`Token failed: ${tok.status} ${JSON.stringify(tok.body)}`);
  return tok.body.access_token;
}
