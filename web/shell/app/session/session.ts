// The cloud session's steps, apart from React: restoring at start-up, signing in, taking over a
// session made elsewhere, and the rechecks of a session kept from cached data.
import { markJustSignedIn } from '../../../data/accounts';
import { isTransientFailure, responseStatus, type CloudEndpoints } from '../../../data/cloud';
import type { Settings } from '../../../data/settings';
import { NO_BUSINESSES, type BusinessesAnswer, type CloudBusiness, type CloudUser, type SessionTokens } from './types';

export const USE_AUTH_OUTSIDE = 'useAuth must be used within AuthProvider';
export const OFFLINE_STORE_LOGIN = 'This store works without a Vorna account.';
export const SIGN_IN_NEEDS_INTERNET = 'Signing in needs an internet connection. Check the connection and try again.';

export interface SessionSettings {
  get(): Settings;
  save(patch: Partial<Settings>): Promise<void>;
}

export type SessionApi = Pick<CloudEndpoints['authApi'], 'login' | 'logout' | 'meFresh' | 'businessesFresh' | 'me'>;

export interface SessionDeps {
  settings: SessionSettings;
  api: SessionApi;
  // Null outside the desktop shell, where nothing is hashed.
  hashPassword: ((password: string) => Promise<string>) | null;
}

// What the provider shows after a step.
export interface SessionState {
  isAuthenticated: boolean;
  sessionOffline: boolean;
  needsOnlineSignIn: boolean;
  user: CloudUser | null;
  business: CloudBusiness | null;
}

export const SIGNED_OUT: SessionState = Object.freeze({
  isAuthenticated: false,
  sessionOffline: false,
  needsOnlineSignIn: false,
  user: null,
  business: null,
});

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function idOf(v: Record<string, unknown>): string | null {
  const id = v.id ?? v._id;
  return typeof id === 'string' && id ? id : typeof id === 'number' ? String(id) : null;
}

export function asUser(value: unknown): CloudUser | null {
  if (!isObject(value)) return null;
  const id = idOf(value);
  return id ? ({ ...value, id } as CloudUser) : null;
}

export function asBusiness(value: unknown): CloudBusiness | null {
  if (!isObject(value)) return null;
  const id = idOf(value);
  return id ? ({ ...value, id } as CloudBusiness) : null;
}

export function asBusinesses(value: unknown): BusinessesAnswer | null {
  if (!isObject(value) || !Array.isArray(value.business)) return null;
  const business = value.business.map(asBusiness).filter((b): b is CloudBusiness => b !== null);
  const total = Number(value.total_businesses);
  return { total_businesses: Number.isFinite(total) ? total : business.length, business };
}

export function hasSessionToken(s: Settings): boolean {
  return (typeof s.accessToken === 'string' && s.accessToken !== '') || (typeof s.refreshToken === 'string' && s.refreshToken !== '');
}

// The business the settings name, else the first one.
export function pickBusiness(list: BusinessesAnswer, wantedId: string | undefined): CloudBusiness | null {
  return list.business.find((b) => b.id === wantedId) ?? list.business[0] ?? null;
}

// A PIN or unlock password that belongs to anyone but this user goes: a PIN never carries over
// between cloud accounts. One whose owner is not recorded is not known to be this user's either.
export function forgetOthersPatch(s: Settings, userId: string): Partial<Settings> {
  const patch: Partial<Settings> = {};
  if ((s.pinHash !== undefined || s.pinUserId !== undefined) && s.pinUserId !== userId) {
    Object.assign(patch, { pinHash: undefined, pinUserId: undefined, pinPrompted: undefined });
  }
  if ((s.unlockPasswordHash !== undefined || s.unlockPasswordUserId !== undefined) && s.unlockPasswordUserId !== userId) {
    Object.assign(patch, { unlockPasswordHash: undefined, unlockPasswordUserId: undefined });
  }
  return patch;
}

function cacheOf(s: Settings): Record<string, unknown> {
  return isObject(s.cache) ? s.cache : {};
}

export function cachePatch(s: Settings, entries: Record<string, unknown>): Partial<Settings> {
  return { cache: { ...cacheOf(s), ...entries } };
}

export function cachedUser(s: Settings): CloudUser | null {
  return asUser(cacheOf(s).me);
}

export function cachedBusinesses(s: Settings): BusinessesAnswer | null {
  return asBusinesses(cacheOf(s).businesses);
}

async function freshUser(deps: SessionDeps): Promise<CloudUser> {
  const user = asUser(await deps.api.meFresh());
  if (!user) throw new Error('The account could not be read.');
  return user;
}

async function chooseFrom(deps: SessionDeps, list: BusinessesAnswer, wantedId?: string): Promise<CloudBusiness | null> {
  const chosen = pickBusiness(list, wantedId ?? deps.settings.get().businessId);
  if (chosen && deps.settings.get().businessId !== chosen.id) await deps.settings.save({ businessId: chosen.id });
  return chosen;
}

// Start-up with a stored session: confirmed when the server answers, kept from the cache when it
// cannot be reached, ended when it refuses the session.
export async function restoreSession(deps: SessionDeps): Promise<SessionState> {
  const { settings } = deps;
  if (!hasSessionToken(settings.get())) return SIGNED_OUT;
  let user: CloudUser;
  try {
    user = await freshUser(deps);
  } catch (e) {
    const tokenLeft = hasSessionToken(settings.get());
    if (isTransientFailure(e) || (responseStatus(e) === 401 && tokenLeft)) {
      const s = settings.get();
      const me = cachedUser(s);
      const list = cachedBusinesses(s);
      const chosen = list ? pickBusiness(list, s.businessId) : null;
      if (me && chosen) {
        await chooseFrom(deps, list!, chosen.id);
        return { isAuthenticated: true, sessionOffline: true, needsOnlineSignIn: false, user: me, business: chosen };
      }
      return { ...SIGNED_OUT, needsOnlineSignIn: true };
    }
    await settings.save({ accessToken: undefined, refreshToken: undefined });
    return SIGNED_OUT;
  }
  await settings.save(cachePatch(settings.get(), { me: user }));
  let list: BusinessesAnswer;
  try {
    list = asBusinesses(await deps.api.businessesFresh()) ?? NO_BUSINESSES;
    await settings.save(cachePatch(settings.get(), { businesses: list }));
  } catch {
    list = cachedBusinesses(settings.get()) ?? NO_BUSINESSES;
  }
  const business = await chooseFrom(deps, list);
  return { isAuthenticated: true, sessionOffline: false, needsOnlineSignIn: false, user, business };
}

// Asked whenever the connection comes back while the session runs from cached data. Null keeps
// the offline session as it is.
export async function recheckSession(deps: SessionDeps, current: SessionState): Promise<SessionState | null> {
  const { settings } = deps;
  let user: CloudUser;
  try {
    user = await freshUser(deps);
  } catch (e) {
    if (!isTransientFailure(e) && !hasSessionToken(settings.get())) return SIGNED_OUT;
    return null;
  }
  await settings.save(cachePatch(settings.get(), { me: user }));
  let list = cachedBusinesses(settings.get());
  try {
    const fresh = asBusinesses(await deps.api.businessesFresh());
    if (fresh) {
      list = fresh;
      await settings.save(cachePatch(settings.get(), { businesses: fresh }));
    }
  } catch {
    // The cached list stays.
  }
  const business = (list && current.business ? list.business.find((b) => b.id === current.business!.id) : null) ?? current.business;
  return { isAuthenticated: true, sessionOffline: false, needsOnlineSignIn: false, user, business };
}

async function rememberUnlockPassword(deps: SessionDeps, userId: string, password: string): Promise<void> {
  if (!deps.hashPassword) return;
  try {
    const hash = await deps.hashPassword(password);
    await deps.settings.save({ unlockPasswordHash: hash, unlockPasswordUserId: userId });
  } catch {
    await deps.settings.save({ unlockPasswordHash: undefined, unlockPasswordUserId: undefined });
  }
}

export type LoginStep = { twoFactor: unknown } | { state: SessionState };

export async function loginSession(deps: SessionDeps, email: string, password: string, code?: string | null): Promise<LoginStep> {
  let answer: Awaited<ReturnType<SessionApi['login']>>;
  try {
    answer = await deps.api.login(email, password, code);
  } catch (e) {
    if (isTransientFailure(e)) throw new Error(SIGN_IN_NEEDS_INTERNET);
    throw e;
  }
  if (answer.kind === 'two_factor') return { twoFactor: answer.challenge };
  const tokens = answer.tokens as Partial<SessionTokens> | null;
  if (!tokens || typeof tokens.access_token !== 'string' || !tokens.access_token) {
    throw new Error('The sign-in answer carried no session.');
  }
  const { settings } = deps;
  await settings.save({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token ?? undefined });
  let user: CloudUser;
  try {
    user = await freshUser(deps);
  } catch (e) {
    // A sign-in the screen reports as failed must not come back as a session on the next start.
    await settings.save({ accessToken: undefined, refreshToken: undefined });
    if (isTransientFailure(e)) throw new Error(SIGN_IN_NEEDS_INTERNET);
    throw e;
  }
  await settings.save(forgetOthersPatch(settings.get(), user.id));
  markJustSignedIn();
  await rememberUnlockPassword(deps, user.id, password);
  await settings.save(cachePatch(settings.get(), { me: user }));
  let list: BusinessesAnswer;
  try {
    list = asBusinesses(await deps.api.businessesFresh()) ?? NO_BUSINESSES;
  } catch {
    list = NO_BUSINESSES;
  }
  await settings.save(cachePatch(settings.get(), { businesses: list }));
  const business = await chooseFrom(deps, list);
  return { state: { isAuthenticated: true, sessionOffline: false, needsOnlineSignIn: false, user, business } };
}

export async function adoptSessionSteps(deps: SessionDeps, tokens: SessionTokens, given: CloudBusiness): Promise<SessionState> {
  const { settings } = deps;
  await settings.save({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token, businessId: given.id });
  const user = await freshUser(deps);
  await settings.save(forgetOthersPatch(settings.get(), user.id));
  markJustSignedIn();
  await settings.save(cachePatch(settings.get(), { me: user }));
  let list: BusinessesAnswer;
  try {
    list = asBusinesses(await deps.api.businessesFresh()) ?? { total_businesses: 1, business: [given] };
  } catch {
    list = { total_businesses: 1, business: [given] };
  }
  await settings.save(cachePatch(settings.get(), { businesses: list }));
  const business = list.business.find((b) => b.id === given.id) ?? given;
  return { isAuthenticated: true, sessionOffline: false, needsOnlineSignIn: false, user, business };
}

export async function logoutSteps(deps: SessionDeps, options: { forgotPin?: boolean } = {}): Promise<void> {
  try {
    await deps.api.logout();
  } catch {
    // The server forgets the session by itself in time; this computer forgets it now.
  }
  const patch: Partial<Settings> = {
    accessToken: undefined,
    refreshToken: undefined,
    cache: {},
    unlockPasswordHash: undefined,
    unlockPasswordUserId: undefined,
  };
  if (options.forgotPin) Object.assign(patch, { pinHash: undefined, pinUserId: undefined, pinPrompted: undefined });
  await deps.settings.save(patch);
}
