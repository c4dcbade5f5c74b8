import { describe, expect, it } from 'vitest';
import { can, type Role } from '../../data/roles';
import {
  currentNavItem,
  destinationFor,
  filterNav,
  matchRoute,
  NAV_GROUPS,
  onlineOnlyTitle,
  ROUTE_PATHS,
  ROUTES,
  settingsItems,
  type StoreMode,
} from './routes';

const labels = (mode: StoreMode, role: Role | null) =>
  filterNav({ mode, restricted: mode === 'offline' || role !== 'owner', can: (p) => (role ? can(role, p) : true) }).flatMap(
    (g) => g.items.map((i) => i.label),
  );

describe('route table', () => {
  it('has one entry per path', () => {
    expect(ROUTES.map((r) => r.path)).toEqual([...ROUTE_PATHS]);
    expect(ROUTE_PATHS).toHaveLength(38);
  });

  it.each([
    ['/inventory/movements', '/inventory/movements', {}],
    ['/inventory/abc', '/inventory/:id', { id: 'abc' }],
    ['/orders/new', '/orders/new', {}],
    ['/sales/s%201/', '/sales/:id', { id: 's 1' }],
  ])('matches %s to %s', (path, pattern, params) => {
    expect(matchRoute(path)).toMatchObject({ route: { path: pattern }, params });
  });
});

describe('where a path ends up', () => {
  it.each<[string, StoreMode, Role | null, unknown]>([
    ['/reports', 'offline', 'cashier', { kind: 'redirect', to: '/pos' }],
    ['/', 'offline', 'cashier', { kind: 'redirect', to: '/pos' }],
    ['/settings/users', 'offline', 'manager', { kind: 'redirect', to: '/' }],
    ['/settings/users', 'offline', 'owner', { kind: 'route' }],
    ['/wallet/abc', 'offline', 'owner', { kind: 'online-only', title: 'Wallet' }],
    ['/sync', 'offline', 'owner', { kind: 'online-only', title: 'Sending to Vorna' }],
    ['/settings/lock', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/settings/money', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/settings/team', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/settings/roles/abc', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/settings/history', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/settings/security', 'offline', 'owner', { kind: 'route' }],
    ['/settings/taxes', 'offline', 'manager', { kind: 'redirect', to: '/' }],
    ['/settings/taxes', 'linked', 'manager', { kind: 'redirect', to: '/' }],
    ['/settings/taxes', 'offline', 'owner', { kind: 'route' }],
    ['/settings/backup', 'linked', null, { kind: 'redirect', to: '/' }],
    ['/settings/link', 'linked', null, { kind: 'redirect', to: '/settings' }],
    ['/settings', 'offline', 'owner', { kind: 'redirect', to: '/settings/account' }],
    ['/dashboard', 'offline', 'owner', { kind: 'redirect', to: '/' }],
    ['/nowhere', 'linked', null, { kind: 'redirect', to: '/' }],
    ['/wallet', 'linked', 'cashier', { kind: 'redirect', to: '/pos' }],
    ['/wallet', 'linked', null, { kind: 'route' }],
  ])('%s (%s, %s)', (path, mode, role, expected) => {
    expect(destinationFor(path, { mode, role })).toMatchObject(expected as object);
  });

  it('keeps the link page reachable in linked mode while a link runs', () => {
    expect(destinationFor('/settings/link', { mode: 'linked', role: null, linkInProgress: true })).toMatchObject({ kind: 'route' });
  });
});

// Every path of the table typed into the address by each kind of person. "route" opens the
// screen, "online" the page saying it needs a Vorna account, anything else is where it redirects.
// Columns: offline owner, manager, cashier; linked account holder, manager operator, cashier operator.
describe('typed addresses per role', () => {
  type Cell = string;
  const R = 'route';
  const O = 'online';
  const table: Array<[string, Cell, Cell, Cell, Cell, Cell, Cell]> = [
    ['/', R, R, '/pos', R, R, '/pos'],
    ['/pos', R, R, R, R, R, R],
    ['/my-sales', R, R, R, R, R, R],
    ['/orders', O, O, '/pos', R, '/', '/pos'],
    ['/orders/new', O, O, '/pos', R, '/', '/pos'],
    ['/orders/o1', O, O, '/pos', R, '/', '/pos'],
    ['/sales', R, R, '/pos', R, R, '/pos'],
    ['/sales/s1', R, R, '/pos', R, R, '/pos'],
    ['/reports', R, R, '/pos', R, R, '/pos'],
    ['/reports/end-of-day', R, R, '/pos', R, R, '/pos'],
    ['/shifts', R, R, '/pos', R, R, '/pos'],
    ['/shifts/h1', R, R, '/pos', R, R, '/pos'],
    ['/inventory', R, R, '/pos', R, R, '/pos'],
    ['/inventory/movements', R, R, '/pos', R, R, '/pos'],
    ['/inventory/p1', R, R, '/pos', R, R, '/pos'],
    ['/customers', R, R, '/pos', R, R, '/pos'],
    ['/custom-orders', O, O, '/pos', R, '/', '/pos'],
    ['/wallet', O, O, '/pos', R, '/', '/pos'],
    ['/ledger', O, O, '/pos', R, '/', '/pos'],
    ['/sync', O, O, '/pos', R, '/', '/pos'],
    ['/settings/business', R, '/', '/pos', R, '/', '/pos'],
    ['/settings/money', '/settings/account', '/', '/pos', R, '/', '/pos'],
    ['/settings/taxes', R, '/', '/pos', R, '/', '/pos'],
    ['/settings/team', '/settings/account', '/', '/pos', R, '/', '/pos'],
    ['/settings/roles', '/settings/account', '/', '/pos', R, '/', '/pos'],
    ['/settings/account', R, R, '/pos', R, R, '/pos'],
    ['/settings/security', R, R, '/pos', R, R, '/pos'],
    ['/settings/lock', '/settings/account', '/settings/account', '/pos', R, R, '/pos'],
    ['/settings/shifts', R, R, '/pos', R, R, '/pos'],
    ['/settings/history', '/settings/account', '/settings/account', '/pos', R, R, '/pos'],
    ['/settings/till', R, R, '/pos', R, R, '/pos'],
    ['/settings/receipt', R, R, '/pos', R, R, '/pos'],
    ['/settings/users', R, '/', '/pos', R, '/', '/pos'],
    ['/settings/backup', R, '/', '/pos', '/', '/', '/pos'],
    ['/settings/link', R, '/', '/pos', '/settings', '/settings', '/pos'],
    ['/settings/export', R, R, '/pos', R, R, '/pos'],
    ['/settings/locations', O, O, '/pos', R, '/', '/pos'],
    ['/settings/help', R, R, '/pos', R, R, '/pos'],
    ['/settings', '/settings/account', '/settings/account', '/pos', '/settings/account', '/settings/account', '/pos'],
    ['/dashboard', '/', '/', '/pos', '/', '/', '/pos'],
  ];
  const who: Array<[StoreMode, Role | null]> = [
    ['offline', 'owner'],
    ['offline', 'manager'],
    ['offline', 'cashier'],
    ['linked', null],
    ['linked', 'manager'],
    ['linked', 'cashier'],
  ];
  const cell = (d: ReturnType<typeof destinationFor>): Cell => (d.kind === 'route' ? R : d.kind === 'online-only' ? O : d.to);

  it('covers every path of the route table', () => {
    const typed = table.map(([path]) => matchRoute(path)?.route.path).filter(Boolean);
    expect(new Set(typed)).toEqual(new Set(ROUTE_PATHS));
  });

  it.each(table)('%s', (path, ...want) => {
    expect(who.map(([mode, role]) => cell(destinationFor(path, { mode, role })))).toEqual(want);
  });
});

describe('navigation filter', () => {
  it('gives a cashier offline only the till, the lists they may read and their own settings', () => {
    expect(labels('offline', 'cashier')).toEqual([
      'New sale',
      'Sales',
      'Customers',
      'Inventory',
      'Stock movements',
      'Reports',
      'Shifts',
      'Account',
      'Password and recovery',
      'Help and support',
    ]);
  });

  it('drops the cloud pages offline, even for the owner, and the offline pages when linked', () => {
    const offline = labels('offline', 'owner');
    expect(offline).not.toContain('Wallet');
    expect(offline).not.toContain('Lock');
    expect(offline).toContain('Backup');
    expect(offline).toContain('Password and recovery');
    const linked = labels('linked', 'owner');
    expect(linked).toContain('Wallet');
    expect(linked).toContain('Lock');
    expect(linked).not.toContain('Backup');
    expect(linked).toContain('Password and two-step');
    expect(linked).not.toContain('Password and recovery');
  });

  it('keeps a manager away from owner settings', () => {
    const manager = labels('offline', 'manager');
    expect(manager).toContain('Dashboard');
    expect(manager).toContain('Till');
    expect(manager).not.toContain('Staff');
    expect(manager).not.toContain('Business details');
  });

  it('drops groups left empty', () => {
    const groups = filterNav({ mode: 'offline', restricted: true, can: () => false });
    expect(groups.map((g) => g.label)).toEqual(['Settings']);
    expect(settingsItems(groups).map((i) => i.label)).toEqual(['Account', 'Password and recovery', 'Help and support']);
  });
});

describe('current item', () => {
  const items = NAV_GROUPS.flatMap((g) => g.items);
  it.each([
    ['/', 'Dashboard'],
    ['/my-sales', 'New sale'],
    ['/inventory/movements', 'Stock movements'],
    ['/inventory/42', 'Inventory'],
    ['/settings/users', 'Staff'],
    ['/inventoryx', null],
  ])('%s marks %s', (path, label) => {
    expect(currentNavItem(path, items)?.label ?? null).toBe(label);
  });
});

it.each([
  ['/wallet', 'Wallet'],
  ['/orders/5', 'Orders'],
  ['/settings/locations', 'Locations'],
  ['/walletx', 'This page'],
])('online-only title of %s is %s', (path, title) => {
  expect(onlineOnlyTitle(path)).toBe(title);
});

// The menu and the addresses agree: what the sidebar or the settings list offers a person opens when
// chosen, and a page their role may open is offered somewhere, so neither a dead link nor a page
// reachable only by typing its address.
describe('menus against the route table', () => {
  const people: Array<[StoreMode, Role | null]> = [
    ['offline', 'owner'],
    ['offline', 'manager'],
    ['linked', null],
    ['linked', 'manager'],
  ];
  it.each(people)('%s %s', (mode, role) => {
    const input = { mode, role };
    const offered = filterNav({ mode, restricted: mode === 'offline' || (role !== null && role !== 'owner'), can: (p) => (role ? can(role, p) : true) })
      .flatMap((g) => g.items)
      .map((i) => i.to)
      // The dashboard's item names the start page by its own address.
      .map((to) => (to === '/dashboard' ? '/' : to));
    const refused = offered.filter((to) => destinationFor(to, input).kind !== 'route');
    expect(refused, 'offered but refused').toEqual([]);
    const menuPaths = new Set(NAV_GROUPS.flatMap((g) => g.items).map((i) => (i.to === '/dashboard' ? '/' : i.to)));
    const hidden = [...menuPaths].filter((to) => !offered.includes(to) && destinationFor(to, input).kind === 'route');
    expect(hidden, 'open but not offered').toEqual([]);
  });
});
