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
    ['/reports', 'offline', 'cashier', { kind: 'route' }],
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
