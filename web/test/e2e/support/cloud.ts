// Linked-store shortcuts for the browser flows: the cloud stand-in, an account with a business,
// and a computer already signed in to it (the session in the keychain, as a sign-in leaves it).
import { LocalAccounts } from '../../../data/accounts';
import { createNativeBridge, DbDriver } from '../../../data/native';
import type { Role } from '../../../data/roles';
import { UsersRepo } from '../../../data/store';
import { startCloud, type Cloud } from '../../cloud/server';
import { hostSettings, useHostFromNode, type ServedHost } from './index';

export type { Cloud };

export interface CloudAccount {
  email: string;
  password: string;
  name: string;
  userId: string;
  businessId: string;
  businessName: string;
}

export const HOLDER = { email: 'ada@mamaput.ng', password: 'Owner-pass-1', name: 'Ada Obi' };

export function startStandIn(port = 0, from?: Cloud): Promise<Cloud> {
  return startCloud({ port, state: from?.state });
}

export function addAccount(cloud: Cloud, who = HOLDER, businessName = 'Mama Put Stores'): CloudAccount {
  const user = cloud.state.addUser({ email: who.email, password: who.password, name: who.name });
  const b = cloud.state.addBusiness(user, { name: businessName });
  return { ...who, userId: user.id, businessId: b.id, businessName };
}

export interface SignedInOptions {
  lockMinutes?: number;
  // Extra settings fields (a PIN hash, for example).
  settings?: Record<string, unknown>;
}

// Writes what a cloud sign-in on this computer leaves behind: the API base, the chosen business,
// and the tokens (which the settings store puts in the keychain, never in the file).
export async function signInOnHost(host: ServedHost, cloud: Cloud, account: CloudAccount, options: SignedInOptions = {}): Promise<void> {
  useHostFromNode(host);
  const t = cloud.state.signIn(account.email);
  const settings = hostSettings();
  await settings.load();
  await settings.save({
    apiBaseUrl: cloud.apiBase,
    businessId: account.businessId,
    accessToken: t.access_token,
    refreshToken: t.refresh_token,
    ...(options.lockMinutes !== undefined ? { lockMinutes: options.lockMinutes } : {}),
    ...(options.settings ?? {}),
  });
  await settings.flush();
}

export async function readHostSettings(host: ServedHost) {
  useHostFromNode(host);
  const settings = hostSettings();
  return settings.load();
}

export async function keychainEntry(host: ServedHost, name: string): Promise<string | null> {
  useHostFromNode(host);
  return createNativeBridge().secretGet(name);
}

export interface Staff {
  name: string;
  username: string;
  pin: string;
  role: Role;
}

export const SELLER: Staff = { name: 'Chika Eze', username: 'chika', pin: '4826', role: 'cashier' };
export const FLOOR_MANAGER: Staff = { name: 'Musa Bello', username: 'musa', pin: '5937', role: 'manager' };

// Adds staff accounts to the replica the page has open (the host keeps one open database, shared
// with the page), as the Staff page would.
export async function addStaffToOpenReplica(host: ServedHost, staff: Staff[]): Promise<Record<string, string>> {
  useHostFromNode(host);
  const bridge = createNativeBridge();
  const accounts = new LocalAccounts({ repo: new UsersRepo(new DbDriver()), hasher: bridge.hasher, allowPin: true, limiter: null });
  const ids: Record<string, string> = {};
  for (const s of staff) {
    const u = await accounts.createUser({ name: s.name, username: s.username, password: s.pin, role: s.role });
    ids[s.username] = u.id;
  }
  return ids;
}
