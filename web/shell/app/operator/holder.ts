// Who the cloud account holder is at this till, from the account record and the business.
import type { Role } from '../../../data/roles';
import type { CloudBusiness, CloudUser } from '../session/types';

const MANAGER_PERMISSIONS = ['business:update', 'inventory:create', 'inventory:update', 'inventory:delete'];

function roleObject(user: CloudUser): { role_id?: string; permissions?: string[] } | null {
  return typeof user.role === 'object' && user.role !== null ? user.role : null;
}

export function userHasRole(user: CloudUser | null): boolean {
  return !!user && user.role !== undefined && user.role !== null && user.role !== '';
}

// The server has sent the role's id and permissions both inside `role` and beside it.
export function userRoleId(user: CloudUser): string | undefined {
  return roleObject(user)?.role_id ?? user.role_id;
}

export function userPermissions(user: CloudUser): string[] {
  const list = roleObject(user)?.permissions ?? user.permissions;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
}

export type BusinessRead = { state: 'loading' } | { state: 'ok'; business: CloudBusiness | null } | { state: 'failed' };

// Null while the business is still being read.
export function holderRole(user: CloudUser, read: BusinessRead): Role | null {
  if (!userHasRole(user)) return 'owner';
  if (read.state === 'loading') return null;
  const permissions = userPermissions(user);
  if (read.state === 'ok' && read.business) {
    const b = read.business;
    if ((b.owner_id && b.owner_id === user.id) || (b.owner_role_id && b.owner_role_id === userRoleId(user))) return 'owner';
  }
  if (read.state === 'failed' && permissions.includes('business:delete')) return 'owner';
  if (MANAGER_PERMISSIONS.some((p) => permissions.includes(p))) return 'manager';
  return 'cashier';
}
