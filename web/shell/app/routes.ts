// The paths of the application, who may open them, and the navigation built over them. Pure data
// and pure functions: the shell, the settings navigation and the account menu all read from here.
import { can as roleCan, canVisit, homeFor, isCloudOnlyRoute, type Permission, type Role } from '../../data/roles';

export const ROUTE_PATHS = [
  '/',
  '/pos',
  '/my-sales',
  '/orders',
  '/orders/new',
  '/orders/:id',
  '/sales',
  '/sales/:id',
  '/reports',
  '/reports/end-of-day',
  '/shifts',
  '/shifts/:id',
  '/inventory',
  '/inventory/movements',
  '/inventory/:id',
  '/customers',
  '/custom-orders',
  '/wallet',
  '/ledger',
  '/sync',
  '/settings/business',
  '/settings/money',
  '/settings/taxes',
  '/settings/team',
  '/settings/roles',
  '/settings/account',
  '/settings/security',
  '/settings/lock',
  '/settings/shifts',
  '/settings/history',
  '/settings/till',
  '/settings/receipt',
  '/settings/users',
  '/settings/backup',
  '/settings/link',
  '/settings/export',
  '/settings/locations',
  '/settings/help',
] as const;

export type RoutePath = (typeof ROUTE_PATHS)[number];

export type StoreMode = 'offline' | 'linked';

export interface RouteEntry {
  path: RoutePath;
  // What the page is called while it has no screen of its own yet.
  title: string;
  // In linked mode the screen stands behind the internet notice with this title.
  notice?: string;
  // Only in linked mode the notice applies (the offline screen of the same path needs none).
  noticeLinkedOnly?: boolean;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: '/', title: 'Dashboard' },
  { path: '/pos', title: 'New sale' },
  { path: '/my-sales', title: 'My sales' },
  { path: '/orders', title: 'Orders' },
  { path: '/orders/new', title: 'New order', notice: 'New order' },
  { path: '/orders/:id', title: 'Order', notice: 'Order' },
  { path: '/sales', title: 'Sales' },
  { path: '/sales/:id', title: 'Sale' },
  { path: '/reports', title: 'Reports' },
  { path: '/reports/end-of-day', title: 'End of day' },
  { path: '/shifts', title: 'Shifts' },
  { path: '/shifts/:id', title: 'Shift' },
  { path: '/inventory', title: 'Inventory' },
  { path: '/inventory/movements', title: 'Stock movements' },
  { path: '/inventory/:id', title: 'Product' },
  { path: '/customers', title: 'Customers' },
  { path: '/custom-orders', title: 'Custom orders' },
  { path: '/wallet', title: 'Wallet' },
  { path: '/ledger', title: 'Ledger' },
  { path: '/sync', title: 'Sending to Vorna' },
  { path: '/settings/business', title: 'Business details', notice: 'Business details', noticeLinkedOnly: true },
  { path: '/settings/money', title: 'Money and tax', notice: 'Money and tax' },
  { path: '/settings/taxes', title: 'Taxes' },
  { path: '/settings/team', title: 'Online team', notice: 'Online team' },
  { path: '/settings/roles', title: 'Roles', notice: 'Roles' },
  { path: '/settings/account', title: 'Account' },
  { path: '/settings/security', title: 'Password and recovery' },
  { path: '/settings/lock', title: 'Lock' },
  { path: '/settings/shifts', title: 'Shifts and cash drawer' },
  { path: '/settings/history', title: 'Sales history' },
  { path: '/settings/till', title: 'Till' },
  { path: '/settings/receipt', title: 'Receipt' },
  { path: '/settings/users', title: 'Staff' },
  { path: '/settings/backup', title: 'Backup' },
  { path: '/settings/link', title: 'Link to cloud' },
  { path: '/settings/export', title: 'Export data' },
  { path: '/settings/locations', title: 'Locations', notice: 'Locations' },
  { path: '/settings/help', title: 'Help and support' },
];

// ---- navigation

export interface NavItem {
  // A route path, or "/dashboard", which the table sends to "/".
  to: string;
  icon: string;
  label: string;
  badge?: string;
  section?: string;
  perm?: Permission;
  linkedOnly?: boolean;
  offlineOnly?: boolean;
}

export interface NavGroup {
  label?: string;
  items: NavItem[];
}

export const SETTINGS_GROUP = 'Settings';

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    items: [
      { to: '/dashboard', icon: 'LayoutDashboard', label: 'Dashboard' },
      { to: '/pos', icon: 'ShoppingBag', label: 'New sale', badge: 'POS' },
    ],
  },
  {
    label: 'Sales',
    items: [
      { to: '/sales', icon: 'ReceiptText', label: 'Sales' },
      { to: '/orders', icon: 'Orders', label: 'Orders' },
      { to: '/custom-orders', icon: 'FileText', label: 'Custom orders' },
      { to: '/customers', icon: 'UserGroup', label: 'Customers' },
    ],
  },
  {
    label: 'Stock',
    items: [
      { to: '/inventory', icon: 'Boxes', label: 'Inventory' },
      { to: '/inventory/movements', icon: 'ArrowLeftRight', label: 'Stock movements' },
    ],
  },
  {
    label: 'Finance',
    items: [
      { to: '/reports', icon: 'Analytics', label: 'Reports' },
      { to: '/shifts', icon: 'Timer', label: 'Shifts' },
      { to: '/wallet', icon: 'Wallet', label: 'Wallet' },
      { to: '/ledger', icon: 'BookOpen', label: 'Ledger' },
    ],
  },
  {
    label: SETTINGS_GROUP,
    items: [
      { to: '/settings/business', icon: 'Building', label: 'Business details', section: 'Business' },
      { to: '/settings/money', icon: 'Building', label: 'Money and tax', section: 'Business', linkedOnly: true },
      { to: '/settings/taxes', icon: 'Building', label: 'Taxes', section: 'Business', perm: 'business:update' },
      { to: '/settings/locations', icon: 'MapPin', label: 'Locations', section: 'Business' },
      { to: '/settings/users', icon: 'Users', label: 'Staff', section: 'People', perm: 'users:manage' },
      { to: '/settings/team', icon: 'Users', label: 'Online team', section: 'People', linkedOnly: true },
      { to: '/settings/roles', icon: 'Users', label: 'Roles', section: 'People', linkedOnly: true },
      { to: '/settings/lock', icon: 'Sliders', label: 'Lock', section: 'This computer', linkedOnly: true },
      {
        to: '/settings/shifts',
        icon: 'Sliders',
        label: 'Shifts and cash drawer',
        section: 'This computer',
        perm: 'shifts:view_all',
      },
      { to: '/settings/till', icon: 'Sliders', label: 'Till', section: 'This computer', perm: 'sales:update' },
      { to: '/settings/receipt', icon: 'Sliders', label: 'Receipt', section: 'This computer', perm: 'sales:update' },
      { to: '/settings/history', icon: 'Sliders', label: 'Sales history', section: 'This computer', linkedOnly: true },
      {
        to: '/settings/backup',
        icon: 'HardDrive',
        label: 'Backup',
        section: 'This computer',
        perm: 'backup:manage',
        offlineOnly: true,
      },
      {
        to: '/settings/link',
        icon: 'Link2',
        label: 'Link to cloud',
        section: 'This computer',
        perm: 'link:manage',
        offlineOnly: true,
      },
      { to: '/settings/account', icon: 'Sliders', label: 'Account', section: 'Your account' },
      {
        to: '/settings/security',
        icon: 'KeyRound',
        label: 'Password and two-step',
        section: 'Your account',
        linkedOnly: true,
      },
      {
        to: '/settings/security',
        icon: 'KeyRound',
        label: 'Password and recovery',
        section: 'Your account',
        offlineOnly: true,
      },
      { to: '/settings/export', icon: 'Download', label: 'Export data', section: 'Data and help', perm: 'sales:export' },
      { to: '/settings/help', icon: 'Info', label: 'Help and support', section: 'Data and help' },
    ],
  },
];

// The permission the navigation asks of a restricted person, apart from the route rule.
const PATH_PERMISSIONS: Readonly<Record<string, Permission>> = {
  '/dashboard': 'reports:view',
  '/pos': 'sales:create',
  '/sales': 'sales:view',
  '/reports': 'reports:day',
  '/shifts': 'shifts:own',
  '/inventory': 'inventory:view',
  '/inventory/movements': 'inventory:view',
  '/customers': 'customer:view',
  '/settings/business': 'business:update',
  '/settings/money': 'business:update',
  '/settings/team': 'business:update',
  '/settings/roles': 'business:update',
};

export interface NavFilterInput {
  mode: StoreMode;
  // Offline, or a linked operator who is not the owner.
  restricted: boolean;
  can: (permission: Permission) => boolean;
}

export function filterNav(input: NavFilterInput, groups: readonly NavGroup[] = NAV_GROUPS): NavGroup[] {
  const out: NavGroup[] = [];
  for (const group of groups) {
    const items = group.items.filter((item) => {
      if (item.offlineOnly && input.mode === 'linked') return false;
      if (item.linkedOnly && input.mode === 'offline') return false;
      if (item.perm && !input.can(item.perm)) return false;
      if (!input.restricted) return true;
      if (isCloudOnlyRoute(item.to)) return false;
      const need = PATH_PERMISSIONS[item.to];
      return !need || input.can(need);
    });
    if (items.length) out.push({ ...group, items });
  }
  return out;
}

export function settingsItems(groups: readonly NavGroup[]): NavItem[] {
  return groups.find((g) => g.label === SETTINGS_GROUP)?.items ?? [];
}

function underPrefix(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(prefix.endsWith('/') ? prefix : prefix + '/');
}

// The sidebar item to mark for a path: the longest `to` that is the path or a prefix of it.
export function currentNavItem(path: string, items: readonly NavItem[]): NavItem | null {
  const here = path === '/' ? '/dashboard' : path === '/my-sales' ? '/pos' : path;
  let best: NavItem | null = null;
  for (const item of items) {
    if (underPrefix(here, item.to) && (!best || item.to.length > best.to.length)) best = item;
  }
  return best;
}

const ONLINE_ONLY_TITLES: ReadonlyArray<readonly [string, string]> = [
  ['/wallet', 'Wallet'],
  ['/ledger', 'Ledger'],
  ['/orders', 'Orders'],
  ['/custom-orders', 'Custom orders'],
  ['/settings/locations', 'Locations'],
  ['/sync', 'Sending to Vorna'],
];

export function onlineOnlyTitle(path: string): string {
  for (const [key, title] of ONLINE_ONLY_TITLES) if (underPrefix(path, key)) return title;
  return 'This page';
}

// ---- matching a path against the table

export interface RouteMatch {
  route: RouteEntry;
  params: Record<string, string>;
}

function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split('/');
  const got = path.split('/');
  if (want.length !== got.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(':')) {
      if (!got[i]) return null;
      params[want[i].slice(1)] = decodeURIComponent(got[i]);
    } else if (want[i] !== got[i]) return null;
  }
  return params;
}

// A fixed path wins over a pattern ("/inventory/movements" is not product "movements").
export function matchRoute(path: string): RouteMatch | null {
  const clean = path.length > 1 ? path.replace(/\/+$/, '') : path;
  let found: RouteMatch | null = null;
  for (const route of ROUTES) {
    const params = matchPattern(route.path, clean);
    if (!params) continue;
    if (!route.path.includes(':')) return { route, params };
    found ??= { route, params };
  }
  return found;
}

// ---- where a path ends up

export type Destination =
  | { kind: 'route'; match: RouteMatch }
  | { kind: 'redirect'; to: string }
  | { kind: 'online-only'; title: string };

export interface RedirectInput {
  mode: StoreMode;
  // The role whose limits apply: the signed-in local user offline, a non-owner operator linked;
  // null when nothing limits (a linked owner).
  role: Role | null;
  // Whether a link to the cloud is under way (the link page stays reachable while it is).
  linkInProgress?: boolean;
}

function linkedOnlySetting(path: string): boolean {
  const items = settingsItems(NAV_GROUPS).filter((i) => underPrefix(path, i.to));
  return items.length > 0 && items.every((i) => i.linkedOnly);
}

// The cashier's till-only layout: everything else, settings and cloud pages included, is the till.
export const TILL_PATHS: ReadonlySet<string> = new Set(['/pos', '/my-sales']);

export function destinationFor(path: string, input: RedirectInput): Destination {
  if (input.role === 'cashier' && !TILL_PATHS.has(path)) return { kind: 'redirect', to: '/pos' };
  if (path === '/settings') return { kind: 'redirect', to: '/settings/account' };
  if (input.mode === 'offline') {
    if (isCloudOnlyRoute(path)) return { kind: 'online-only', title: onlineOnlyTitle(path) };
    if (input.role && !canVisit(input.role, path)) return { kind: 'redirect', to: homeFor(input.role) };
    // The settings only a linked store has (its cloud business, team and roles, the PIN lock, the
    // sales history) have nothing to show offline and would fail, so a typed or stale address goes
    // to the settings start instead.
    if (linkedOnlySetting(path)) return { kind: 'redirect', to: '/settings/account' };
  } else {
    if (path === '/settings/backup') return { kind: 'redirect', to: '/' };
    if (path === '/settings/link' && !input.linkInProgress) return { kind: 'redirect', to: '/settings' };
    if (input.role && (isCloudOnlyRoute(path) || !canVisit(input.role, path))) {
      return { kind: 'redirect', to: homeFor(input.role) };
    }
  }
  const match = matchRoute(path);
  if (!match) return { kind: 'redirect', to: '/' };
  return { kind: 'route', match };
}

export { roleCan };
