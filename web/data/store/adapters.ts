import type { LocalAccounts, SignInResult } from '../accounts/accounts';
import { permissionsOf } from '../roles/roles';
import type { StoreProfile } from '../settings/types';
import type { LocalUser, UsersRepo } from './repos';

export const OWNER_NOT_FOUND = 'The owner account was not found.';

export async function ownerSignIn(
  users: Pick<UsersRepo, 'getByUsername'>,
  accounts: Pick<LocalAccounts, 'signIn'>,
  username: string,
  password: string,
): Promise<SignInResult> {
  try {
    const user = await users.getByUsername(username);
    if (!user || user.role !== 'owner') return { ok: false, reason: 'unknown', message: OWNER_NOT_FOUND };
    return await accounts.signIn(user.id, password);
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    return { ok: false, reason: 'unknown', message: message || 'Could not sign in.' };
  }
}

// Screens written for the cloud's records read local users and the store through these shapes.
export function asCloudUser(user: LocalUser) {
  return {
    id: user.id,
    name: user.name,
    email: user.username,
    is_active: true,
    has_business: true,
    status: 'active',
    created_at: user.createdAt,
    role: { role_id: user.role, permissions: permissionsOf(user.role) },
  };
}

export function asCloudBusiness(storeId: string, profile: StoreProfile, createdAt: string) {
  const currency = profile.currency || 'NGN';
  const out: Record<string, unknown> = {
    id: storeId,
    name: profile.name,
    address: profile.address,
    email: '',
    phone_no: profile.phone,
    default_currency: currency,
    pricing_currency: currency,
    supported_currencies: [currency],
    collects_vat: false,
    has_storefront: false,
    created_at: createdAt,
    profile_photo_url: profile.logo ?? null,
  };
  if (profile.taxId) out.tax_id = profile.taxId;
  return out;
}

export function asBusinessSummary(storeId: string, profile: StoreProfile) {
  const currency = profile.currency || 'NGN';
  return {
    id: storeId,
    name: profile.name,
    address: profile.address,
    phone_no: profile.phone,
    default_currency: currency,
    profile_photo_url: profile.logo ?? null,
  };
}
