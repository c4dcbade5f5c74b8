// The permission guard in front of the local data services. A refusal happens before the wrapped
// operation runs, so nothing is queued or written for it.
import { takeApproval } from './approval';
import { ACTION_PERMISSIONS, type Permission } from './roles';

export const NOT_ALLOWED = 'Your role does not allow this. Ask the owner.';
export const DISCOUNT_NOT_ALLOWED = 'Only a manager or the owner can give a discount.';

type Operation = (...args: never[]) => unknown;
type Group = Record<string, unknown>;

export interface GuardableServices {
  inventory: Group;
  customers: Group;
  sales: Group;
  business?: Group;
  syncSoon?: () => unknown;
}

export type PermissionTest = (permission: Permission) => boolean;

export interface GuardOptions {
  now?: () => number;
}

function discountAmount(discount: unknown): number {
  if (typeof discount === 'number') return discount;
  if (discount && typeof discount === 'object') {
    const amount = (discount as { amount?: unknown }).amount;
    if (typeof amount === 'number') return amount;
  }
  return 0;
}

function hasDiscount(input: unknown): boolean {
  if (!input || typeof input !== 'object') return false;
  const items = (input as { items?: unknown }).items;
  if (!Array.isArray(items)) return false;
  return items.some((it) => it && typeof it === 'object' && discountAmount((it as { discount?: unknown }).discount) > 0);
}

function guardGroup(name: string, group: Group, test: PermissionTest, now: () => number): Group {
  const out: Group = {};
  // Methods of a service class live on its prototype chain; walk it so they are all carried over.
  const keys = new Set<string>();
  for (let o: object | null = group; o && o !== Object.prototype; o = Object.getPrototypeOf(o)) {
    for (const k of Object.getOwnPropertyNames(o)) if (k !== 'constructor') keys.add(k);
  }
  for (const key of keys) {
    const value = group[key];
    if (typeof value !== 'function') {
      out[key] = value;
      continue;
    }
    const fn = value as Operation;
    const permission = ACTION_PERMISSIONS[`${name}.${key}`];
    if (!permission) {
      out[key] = (...args: never[]) => fn.apply(group, args);
      continue;
    }
    out[key] = async (...args: never[]) => {
      if (!test(permission) && !takeApproval(permission, now())) throw new Error(NOT_ALLOWED);
      // An approval lifts a missing role right, never the discount rule.
      if (name === 'sales' && key === 'create' && hasDiscount(args[0]) && !test('discounts:manage')) {
        throw new Error(DISCOUNT_NOT_ALLOWED);
      }
      return fn.apply(group, args);
    };
  }
  return out;
}

export function guardServices<S extends GuardableServices>(
  services: S,
  test: PermissionTest,
  options: GuardOptions = {},
): Pick<S, 'inventory' | 'customers' | 'sales' | 'business' | 'syncSoon'> {
  const now = options.now ?? (() => Date.now());
  const guarded = {
    inventory: guardGroup('inventory', services.inventory, test, now),
    customers: guardGroup('customers', services.customers, test, now),
    sales: guardGroup('sales', services.sales, test, now),
    business: services.business,
    syncSoon: services.syncSoon ? () => services.syncSoon!() : undefined,
  };
  return guarded as unknown as Pick<S, 'inventory' | 'customers' | 'sales' | 'business' | 'syncSoon'>;
}
