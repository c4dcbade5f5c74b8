// Device registration and the signed challenge, with a real key held by the native side.
import { generateKeyPairSync } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useHost } from '../support/host';
import { call, deviceToken, registerDevice, seedOwner, type Owner, type TestDevice } from './fixtures';
import { startCloud, type Cloud } from './server';

const host = useHost();
let cloud: Cloud;
let owner: Owner;

beforeAll(async () => {
  cloud = await startCloud();
  owner = seedOwner(cloud);
});
afterAll(async () => {
  await cloud.close();
});

interface KeychainDevice extends TestDevice {
  init(): Promise<void>;
  sign(text: string): Promise<string>;
}

function keychainDevice(deviceId: string): KeychainDevice {
  const device: KeychainDevice = {
    deviceId,
    publicKey: '',
    async init() {
      device.publicKey = (await host().invoke('device_key_ensure', { deviceId })) as string;
    },
    sign: async (message: string) => (await host().invoke('device_key_sign', { deviceId, message })) as string,
  };
  return device;
}

describe('device sign-in', () => {
  it('gives a token for a challenge signed with the registered key, and the token opens sync', async () => {
    const device = keychainDevice('desk-0001');
    await device.init();
    await registerDevice(cloud, owner, device);
    const token = await deviceToken(cloud, owner.businessId, device);
    const changes = await call(cloud, 'GET', `/sync/v2/changes?cursor=0&device_id=${device.deviceId}`, { token });
    expect(changes.status).toBe(200);
    expect(changes.body).toMatchObject({ changes: [], has_more: false, resnapshot_required: false });
  });

  it('refuses signatures over other text, by another key, and challenges used twice', async () => {
    const device = keychainDevice('desk-0002');
    await device.init();
    await registerDevice(cloud, owner, device);
    const other = keychainDevice('desk-0003');
    await other.init();
    const ids = { business_id: owner.businessId, device_id: device.deviceId };
    const signed = (challenge: string) => [cloud.state.protocolTag, owner.businessId, device.deviceId, challenge].join('|');

    const cases: Array<[string, (challenge: string) => Promise<string>]> = [
      ['space after a separator', (c) => device.sign(signed(c).replace('|', '| '))],
      ['trailing line end', (c) => device.sign(`${signed(c)}\n`)],
      ['another device key', (c) => other.sign(signed(c))],
      ['not a signature', async () => 'AAAA'],
    ];
    for (const [why, makeSignature] of cases) {
      const ch = await call(cloud, 'POST', '/sync/v2/auth/challenge', { body: ids });
      const tok = await call(cloud, 'POST', '/sync/v2/auth/token', {
        body: { ...ids, challenge: ch.body.challenge, signature: await makeSignature(ch.body.challenge) },
      });
      expect([why, tok.status, tok.body.detail]).toEqual([why, 401, 'Signature check failed.']);
      // The refused try used the challenge up: even a good signature over it is refused now.
      const again = await call(cloud, 'POST', '/sync/v2/auth/token', {
        body: { ...ids, challenge: ch.body.challenge, signature: await device.sign(signed(ch.body.challenge)) },
      });
      expect(again.status).toBe(401);
    }
  });

  it('answers unknown devices with 404 "Unknown device." and refuses keys that are not P-256', async () => {
    const unknown = await call(cloud, 'POST', '/sync/v2/auth/challenge', {
      body: { business_id: owner.businessId, device_id: 'never-registered' },
    });
    expect(unknown.status).toBe(404);
    expect(unknown.body.detail).toMatch(/unknown device/i);

    const rsa = generateKeyPairSync('rsa', { modulusLength: 2048 }).publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
    const p384 = generateKeyPairSync('ec', { namedCurve: 'P-384' }).publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
    for (const public_key of [rsa, p384, 'bm90IGEga2V5', 'not base64!']) {
      const res = await call(cloud, 'POST', '/sync/v2/devices', {
        token: owner.accessToken,
        business: owner.businessId,
        body: { device_id: 'desk-bad', name: 'x', platform: 'desktop', public_key },
      });
      expect(res.status).toBe(422);
    }
    expect(cloud.state.business(owner.businessId).devices.has('desk-bad')).toBe(false);
  });

  it('registers only for signed-in members of the business', async () => {
    const device = keychainDevice('desk-0004');
    await device.init();
    const stranger = cloud.state.addUser({ email: 'stranger@x.test', password: 'pw-123456' });
    const body = { device_id: device.deviceId, name: 'x', platform: 'desktop', public_key: device.publicKey };
    const noToken = await call(cloud, 'POST', '/sync/v2/devices', { business: owner.businessId, body });
    const notMember = await call(cloud, 'POST', '/sync/v2/devices', {
      token: cloud.state.signIn(stranger.email).access_token,
      business: owner.businessId,
      body,
    });
    expect([noToken.status, notMember.status]).toEqual([401, 403]);
  });
});
