import { describe, expect, it } from 'vitest';
import { RequestError } from '../../../data/cloud';
import { MemorySettings } from '../../../test/support/memory-settings';
import { loginSession, logoutSteps, recheckSession, restoreSession, SIGN_IN_NEEDS_INTERNET, type SessionApi, type SessionDeps } from './session';

const ada = { id: 'u1', name: 'Ada', email: 'ada@shop.ng' };
const shops = { total_businesses: 2, business: [{ id: 'b1', name: 'First' }, { id: 'b2', name: 'Second' }] };

const unreachable = () => new RequestError('Network Error', 'network');
const refused = (status: number) =>
  new RequestError(`Request failed with status code ${status}`, 'bad-response', undefined, {
    status,
    statusText: '',
    headers: {},
    data: { detail: 'no' },
  } as never);

function api(over: Partial<Record<keyof SessionApi, () => Promise<unknown>>> = {}): SessionApi {
  return {
    login: async () => ({ kind: 'tokens', tokens: { access_token: 'a2', refresh_token: 'r2' } }),
    logout: async () => ({}),
    meFresh: async () => ada,
    me: async () => ada,
    businessesFresh: async () => shops,
    ...over,
  } as SessionApi;
}

function deps(settings: MemorySettings, a: SessionApi, hash: SessionDeps['hashPassword'] = null): SessionDeps {
  return { settings, api: a, hashPassword: hash };
}

describe('restoring the session at start-up', () => {
  it('keeps working from the cache when the server cannot be reached, then confirms when it answers', async () => {
    const settings = new MemorySettings({ accessToken: 'a', refreshToken: 'r', businessId: 'b2', cache: { me: ada, businesses: shops } });
    const down = await restoreSession(deps(settings, api({ meFresh: async () => Promise.reject(unreachable()) })));
    expect(down).toMatchObject({ isAuthenticated: true, sessionOffline: true, user: { id: 'u1' }, business: { id: 'b2' } });

    const renamed = { ...shops, business: [shops.business[0], { id: 'b2', name: 'Second, renamed' }] };
    const back = await recheckSession(deps(settings, api({ businessesFresh: async () => renamed })), down);
    expect(back).toMatchObject({ isAuthenticated: true, sessionOffline: false, business: { name: 'Second, renamed' } });
    expect(settings.record.cache).toMatchObject({ businesses: renamed });
  });

  it('asks for an online sign-in when nothing was cached', async () => {
    const settings = new MemorySettings({ accessToken: 'a', refreshToken: 'r' });
    const s = await restoreSession(deps(settings, api({ meFresh: async () => Promise.reject(unreachable()) })));
    expect(s).toMatchObject({ isAuthenticated: false, needsOnlineSignIn: true });
    expect(settings.record.accessToken).toBe('a');
  });

  it('ends the session when the refresh was refused, even with a cache', async () => {
    const settings = new MemorySettings({ accessToken: 'a', refreshToken: 'r', cache: { me: ada, businesses: shops } });
    // The shared client's refresh clears both tokens before the 401 reaches the session.
    const meFresh = async () => {
      await settings.save({ accessToken: undefined, refreshToken: undefined });
      throw refused(401);
    };
    const s = await restoreSession(deps(settings, api({ meFresh })));
    expect(s).toMatchObject({ isAuthenticated: false, sessionOffline: false, needsOnlineSignIn: false });
  });

  it('clears the session on any other refusal', async () => {
    const settings = new MemorySettings({ accessToken: 'a', refreshToken: 'r', cache: { me: ada, businesses: shops } });
    const s = await restoreSession(deps(settings, api({ meFresh: async () => Promise.reject(refused(403)) })));
    expect(s.isAuthenticated).toBe(false);
    expect(settings.record.accessToken).toBeUndefined();
    expect(settings.record.refreshToken).toBeUndefined();
  });

  it('chooses the first business when the stored one is gone, and remembers it', async () => {
    const settings = new MemorySettings({ accessToken: 'a', businessId: 'gone' });
    const s = await restoreSession(deps(settings, api()));
    expect(s.business?.id).toBe('b1');
    expect(settings.record.businessId).toBe('b1');
  });
});

describe('signing in', () => {
  it("forgets another user's PIN and unlock password and keeps this user's password hash", async () => {
    const settings = new MemorySettings({
      pinHash: 'old-pin',
      pinUserId: 'someone-else',
      pinPrompted: true,
      unlockPasswordHash: 'old-pw',
      unlockPasswordUserId: 'someone-else',
      lockMinutes: 5,
    });
    const step = await loginSession(deps(settings, api(), async (p) => `hashed:${p}`), 'ada@shop.ng', 'secret-pass1');
    expect(step).toMatchObject({ state: { isAuthenticated: true, business: { id: 'b1' } } });
    expect(settings.record).toMatchObject({
      accessToken: 'a2',
      refreshToken: 'r2',
      businessId: 'b1',
      unlockPasswordHash: 'hashed:secret-pass1',
      unlockPasswordUserId: 'u1',
      lockMinutes: 5,
    });
    expect(settings.record.pinHash).toBeUndefined();
    expect(settings.record.pinPrompted).toBeUndefined();
  });

  it("keeps the same user's PIN", async () => {
    const settings = new MemorySettings({ pinHash: 'mine', pinUserId: 'u1' });
    await loginSession(deps(settings, api()), 'ada@shop.ng', 'pw');
    expect(settings.record.pinHash).toBe('mine');
  });

  it('words an unreachable server and hands a two-step answer back', async () => {
    const settings = new MemorySettings();
    await expect(loginSession(deps(settings, api({ login: async () => Promise.reject(unreachable()) })), 'a', 'b')).rejects.toThrow(
      SIGN_IN_NEEDS_INTERNET,
    );
    const challenge = { sent: true, message: 'Check your email', retry_after: 30 };
    const step = await loginSession(deps(settings, api({ login: async () => ({ kind: 'two_factor', challenge }) })), 'a', 'b');
    expect(step).toEqual({ twoFactor: challenge });
    expect(settings.record.accessToken).toBeUndefined();
  });

  it('leaves no session behind when the account cannot be read after the tokens came', async () => {
    const settings = new MemorySettings();
    await expect(loginSession(deps(settings, api({ meFresh: async () => Promise.reject(unreachable()) })), 'a', 'b')).rejects.toThrow(
      SIGN_IN_NEEDS_INTERNET,
    );
    expect(settings.record.accessToken).toBeUndefined();
    expect(settings.record.refreshToken).toBeUndefined();
  });

  it('signing out with a forgotten PIN drops the PIN, the unlock password and the cache', async () => {
    const settings = new MemorySettings({
      accessToken: 'a', refreshToken: 'r', pinHash: 'p', pinUserId: 'u1', pinPrompted: true,
      unlockPasswordHash: 'h', unlockPasswordUserId: 'u1', cache: { me: ada }, businessId: 'b1',
    });
    await logoutSteps(deps(settings, api({ logout: async () => Promise.reject(unreachable()) })), { forgotPin: true });
    expect(settings.record).toEqual({ cache: {}, businessId: 'b1' });
  });
});
