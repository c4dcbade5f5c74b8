// Roles, their permission strings and which pages each role may open. One table serves both kinds
// of store: the signed-in local user's role offline, the operator's role in a linked store.

export type Role = 'owner' | 'manager' | 'cashier';

export const ROLES: readonly Role[] = ['owner', 'manager', 'cashier'];

export const ROLE_LABELS: Record<Role, string> = {
  owner: 'Owner',
  manager: 'Manager',
  cashier: 'Cashier',
};

export const ROLE_DESCRIPTIONS: Record<Role, string> = {
  owner: 'Does everything, including users, backups and linking to the cloud.',
  manager: 'Sells, adds and edits products and customers, gives discounts, sees reports and exports.',
  cashier: 'Sells and looks things up. Cannot change products or customers.',
};

export type Permission =
  | 'shifts:own'
  | 'reports:day'
  | 'sales:view'
  | 'sales:create'
  | 'inventory:view'
  | 'customer:view'
  | 'business:view'
  | 'inventory:create'
  | 'inventory:update'
  | 'customer:create'
  | 'customer:update'
  | 'sales:update'
  | 'sales:export'
  | 'discounts:manage'
  | 'reports:view'
  | 'cash:drawer'
  | 'shifts:view_all'
  | 'shifts:close_any'
  | 'inventory:delete'
  | 'customer:delete'
  | 'business:update'
  | 'users:manage'
  | 'backup:manage'
  | 'link:manage';

const CASHIER: readonly Permission[] = [
  'shifts:own',
  'reports:day',
  'sales:view',
  'sales:create',
  'inventory:view',
  'customer:view',
  'business:view',
];

const MANAGER: readonly Permission[] = [
  ...CASHIER,
  'inventory:create',
  'inventory:update',
  'customer:create',
  'customer:update',
  'sales:update',
  'sales:export',
  'discounts:manage',
  'reports:view',
  'cash:drawer',
  'shifts:view_all',
  'shifts:close_any',
];

const OWNER: readonly Permission[] = [
  ...MANAGER,
  'inventory:delete',
  'customer:delete',
  'business:update',
  'users:manage',
  'backup:manage',
  'link:manage',
];

const PERMISSIONS: Record<Role, readonly Permission[]> = {
  owner: OWNER,
  manager: MANAGER,
  cashier: CASHIER,
};

export function isRole(value: unknown): value is Role {
  return value === 'owner' || value === 'manager' || value === 'cashier';
}

// A stored role this build does not know is given the least power rather than refused outright.
export function readRole(value: unknown): Role {
  return isRole(value) ? value : 'cashier';
}

export function permissionsOf(role: Role): Permission[] {
  return [...PERMISSIONS[readRole(role)]];
}

export function can(role: Role | null | undefined, permission: Permission | string): boolean {
  if (!role) return false;
  return (PERMISSIONS[readRole(role)] as readonly string[]).includes(permission);
}

// Order does not matter: the longest matching prefix wins.
export const ROUTE_PERMISSIONS: ReadonlyArray<readonly [string, Permission | null]> = [
  ['/pos', 'sales:create'],
  ['/my-sales', 'sales:create'],
  ['/sales', 'sales:view'],
  ['/reports', 'reports:day'],
  ['/shifts', 'shifts:own'],
  ['/inventory', 'inventory:view'],
  ['/customers', 'customer:view'],
  ['/settings/business', 'business:update'],
  ['/settings/money', 'business:update'],
  ['/settings/team', 'business:update'],
  ['/settings/roles', 'business:update'],
  // The menu offers Taxes only to those who may change the business; a typed address is no way round.
  ['/settings/taxes', 'business:update'],
  ['/settings/shifts', 'shifts:view_all'],
  ['/settings/till', 'sales:update'],
  ['/settings/receipt', 'sales:update'],
  ['/settings/users', 'users:manage'],
  ['/settings/backup', 'backup:manage'],
  ['/settings/link', 'link:manage'],
  ['/settings/export', 'sales:export'],
  ['/settings', null],
];

export const CLOUD_ONLY_ROUTES: readonly string[] = [
  '/wallet',
  '/ledger',
  '/orders',
  '/custom-orders',
  '/settings/locations',
  '/sync',
];

// "/inventory" covers "/inventory" and "/inventory/42", never "/inventoryx".
function underPrefix(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(prefix + '/');
}

export function canVisit(role: Role | null | undefined, path: string): boolean {
  if (!role) return false;
  if (path === '/') return can(role, 'reports:view');
  let best: readonly [string, Permission | null] | null = null;
  for (const entry of ROUTE_PERMISSIONS) {
    if (underPrefix(path, entry[0]) && (!best || entry[0].length > best[0].length)) best = entry;
  }
  if (!best || best[1] === null) return true;
  return can(role, best[1]);
}

export function homeFor(role: Role | null | undefined): string {
  if (can(role, 'reports:view')) return '/';
  if (can(role, 'sales:create')) return '/pos';
  return '/settings';
}

export function isCloudOnlyRoute(path: string): boolean {
  return CLOUD_ONLY_ROUTES.some((prefix) => underPrefix(path, prefix));
}

// The operations of the data services that change data, and the permission each needs.
export const ACTION_PERMISSIONS: Readonly<Record<string, Permission>> = {
  'inventory.create': 'inventory:create',
  'inventory.duplicate': 'inventory:create',
  'inventory.createCategory': 'inventory:create',
  'inventory.import': 'inventory:create',
  'inventory.update': 'inventory:update',
  'inventory.restock': 'inventory:update',
  'inventory.correctStock': 'inventory:update',
  'inventory.updateCategory': 'inventory:update',
  'inventory.remove': 'inventory:delete',
  'inventory.deleteCategory': 'inventory:delete',
  'customers.create': 'customer:create',
  'customers.update': 'customer:update',
  'customers.remove': 'customer:delete',
  'sales.create': 'sales:create',
  'sales.return': 'sales:update',
  'sales.confirmPayment': 'sales:update',
};
