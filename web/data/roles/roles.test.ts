import { beforeEach, describe, expect, it } from 'vitest';
import {
  ACTION_PERMISSIONS,
  approveAction,
  approversFor,
  can,
  canVisit,
  clearApproval,
  DISCOUNT_NOT_ALLOWED,
  grantApproval,
  guardServices,
  homeFor,
  isCloudOnlyRoute,
  NOT_ALLOWED,
  permissionsOf,
  readRole,
  takeApproval,
  type AttemptLimiter,
  type Permission,
  type Role,
} from './index';

const ALL: Permission[] = permissionsOf('owner');

describe('permissions', () => {
  it('each role holds its own permissions and everything of the roles below it', () => {
    const cashier = permissionsOf('cashier');
    const manager = permissionsOf('manager');
    expect(cashier).toHaveLength(7);
    expect(manager).toHaveLength(18);
    expect(ALL).toHaveLength(24);
    for (const p of cashier) expect(manager).toContain(p);
    for (const p of manager) expect(ALL).toContain(p);
    expect(can('manager', 'discounts:manage')).toBe(true);
    expect(can('manager', 'inventory:delete')).toBe(false);
    expect(can('cashier', 'sales:update')).toBe(false);
    expect(can(null, 'sales:view')).toBe(false);
  });

  it('reads an unknown stored role as cashier and hands out copies', () => {
    expect(readRole('admin')).toBe('cashier');
    expect(can('admin' as Role, 'reports:view')).toBe(false);
    const list = permissionsOf('cashier');
    list.push('users:manage');
    expect(can('cashier', 'users:manage')).toBe(false);
  });
});

describe('routes', () => {
  const cases: Array<[Role, string, boolean]> = [
    ['cashier', '/pos', true],
    ['cashier', '/shifts/abc123', true],
    ['cashier', '/settings', true],
    ['cashier', '/settings/users', false],
    ['cashier', '/', false],
    ['cashier', '/settings/till', false],
    ['cashier', '/settings/till/printer', false],
    ['cashier', '/inventoryx', true],
    ['cashier', '/inventory/42', true],
    ['cashier', '/reports', true],
    ['cashier', '/settings/export', false],
    ['manager', '/', true],
    ['manager', '/settings/till/printer', true],
    ['manager', '/settings/users', false],
    ['manager', '/settings/business', false],
    ['owner', '/settings/link', true],
    ['owner', '/anything/else', true],
  ];
  it.each(cases)('%s visiting %s: %s', (role, path, allowed) => {
    expect(canVisit(role, path)).toBe(allowed);
  });

  it('refuses every page without a role', () => {
    expect(canVisit(null, '/settings')).toBe(false);
  });

  it('sends each role home', () => {
    expect(homeFor('owner')).toBe('/');
    expect(homeFor('manager')).toBe('/');
    expect(homeFor('cashier')).toBe('/pos');
    expect(homeFor(null)).toBe('/settings');
  });

  it('knows the cloud-only pages and what lies below them', () => {
    expect(isCloudOnlyRoute('/wallet')).toBe(true);
    expect(isCloudOnlyRoute('/orders/12')).toBe(true);
    expect(isCloudOnlyRoute('/settings/locations')).toBe(true);
    expect(isCloudOnlyRoute('/ordersx')).toBe(false);
    expect(isCloudOnlyRoute('/settings')).toBe(false);
  });
});

const manager = { id: 'm1', name: 'Ada', role: 'manager' as Role };

describe('approval grant', () => {
  beforeEach(() => clearApproval());

  it('lasts 60 s inclusive and is used once', () => {
    const T = 1_000_000;
    grantApproval('sales:update', manager, T);
    expect(takeApproval('sales:update', T + 60_000)).toEqual(manager);
    expect(takeApproval('sales:update', T + 60_000)).toBeNull();
    grantApproval('sales:update', manager, T);
    expect(takeApproval('sales:update', T + 60_001)).toBeNull();
  });

  it('keeps a grant for another permission and drops an expired one', () => {
    grantApproval('sales:update', manager, 0);
    expect(takeApproval('inventory:update', 10)).toBeNull();
    expect(takeApproval('sales:update', 20)).toEqual(manager);
    grantApproval('sales:update', manager, 0);
    expect(takeApproval('inventory:update', 70_000)).toBeNull();
    grantApproval('inventory:update', manager, 70_000);
    expect(takeApproval('inventory:update', 70_000)).toEqual(manager);
  });

  it('a second approval replaces the first', () => {
    grantApproval('sales:update', manager, 0);
    grantApproval('inventory:update', { ...manager, id: 'o1', role: 'owner' }, 0);
    expect(takeApproval('sales:update', 1)).toBeNull();
    expect(takeApproval('inventory:update', 1)?.id).toBe('o1');
  });
});

function fakeServices() {
  const calls: string[] = [];
  class Sales {
    private readonly tag = 'sales';
    async create(input: unknown) {
      calls.push(`${this.tag}.create`);
      return input;
    }
    async return(id: string) {
      calls.push(`${this.tag}.return:${id}`);
      return { message: 'ok' };
    }
    async list() {
      calls.push('sales.list');
      return [];
    }
  }
  const services = {
    inventory: {
      create: async () => calls.push('inventory.create'),
      correctStock: async () => calls.push('inventory.correctStock'),
      import: async () => calls.push('inventory.import'),
      remove: async () => calls.push('inventory.remove'),
      list: async () => calls.push('inventory.list'),
    },
    customers: {
      remove: async () => calls.push('customers.remove'),
      get: async () => calls.push('customers.get'),
    },
    sales: new Sales() as unknown as Record<string, unknown>,
    business: { get: async () => ({ name: 'Shop' }) },
    syncSoon: () => calls.push('syncSoon'),
    extra: { secret: true },
  };
  return { services, calls };
}

describe('guardServices', () => {
  beforeEach(() => clearApproval());

  it('lets one manager approval cover exactly one cashier return', async () => {
    const { services, calls } = fakeServices();
    let now = 5_000;
    const g = guardServices(services, (p) => can('cashier', p), { now: () => now });
    const ret = g.sales.return as (id: string) => Promise<unknown>;
    await expect(ret('s1')).rejects.toThrow(NOT_ALLOWED);
    expect(calls).toEqual([]);
    grantApproval('sales:update', manager, now);
    now += 30_000;
    await expect(ret('s1')).resolves.toEqual({ message: 'ok' });
    await expect(ret('s1')).rejects.toThrow(NOT_ALLOWED);
    expect(calls).toEqual(['sales.return:s1']);
  });

  it('refuses a cashier discount even with an approval, and lets a manager give one', async () => {
    const { services, calls } = fakeServices();
    const cashier = guardServices(services, (p) => can('cashier', p), { now: () => 0 });
    grantApproval('sales:update', manager, 0);
    const sale = { items: [{ item_id: 'a', quantity: 1, discount: { type: 'manual', amount: 100 } }] };
    await expect((cashier.sales.create as (s: unknown) => Promise<unknown>)(sale)).rejects.toThrow(
      DISCOUNT_NOT_ALLOWED,
    );
    await expect(
      (cashier.sales.create as (s: unknown) => Promise<unknown>)({ items: [{ item_id: 'a', quantity: 1 }] }),
    ).resolves.toBeTruthy();
    const mgr = guardServices(services, (p) => can('manager', p));
    await expect((mgr.sales.create as (s: unknown) => Promise<unknown>)(sale)).resolves.toEqual(sale);
    expect(calls).toEqual(['sales.create', 'sales.create']);
  });

  it('maps every guarded operation to its permission and passes the rest through', async () => {
    const { services, calls } = fakeServices();
    const g = guardServices(services, (p) => can('manager', p));
    const call = (group: Record<string, unknown> | undefined, op: string) =>
      (group![op] as () => Promise<unknown>)();
    await call(g.inventory, 'correctStock');
    await call(g.inventory, 'import');
    await expect(call(g.inventory, 'remove')).rejects.toThrow(NOT_ALLOWED);
    await expect(call(g.customers, 'remove')).rejects.toThrow(NOT_ALLOWED);
    await call(g.inventory, 'list');
    await call(g.customers, 'get');
    await call(g.sales, 'list');
    expect(await call(g.business, 'get')).toEqual({ name: 'Shop' });
    g.syncSoon?.();
    expect(calls).toEqual([
      'inventory.correctStock',
      'inventory.import',
      'inventory.list',
      'customers.get',
      'sales.list',
      'syncSoon',
    ]);
    expect('extra' in g).toBe(false);
    expect(ACTION_PERMISSIONS['inventory.correctStock']).toBe('inventory:update');
  });
});

describe('approveAction', () => {
  beforeEach(() => clearApproval());

  function limiter(): AttemptLimiter & { failures: number; successes: number; blockedMs: number } {
    return {
      failures: 0,
      successes: 0,
      blockedMs: 0,
      waitMs() {
        return this.blockedMs;
      },
      recordFailure() {
        this.failures++;
      },
      recordSuccess() {
        this.successes++;
      },
    };
  }
  const people = [
    { id: 'o1', name: 'Owner', role: 'owner', active: true },
    { id: 'm1', name: 'Ada', role: 'manager', active: 1 },
    { id: 'm2', name: 'Gone', role: 'manager', active: 0 },
    { id: 'c1', name: 'Cash', role: 'cashier', active: true },
    { id: 'x', name: 'Odd', role: 'admin', active: true },
  ];

  it('lists active approvers other than the person asking whose role holds the permission', () => {
    expect(approversFor(people, 'sales:update', 'o1').map((a) => a.id)).toEqual(['m1']);
    expect(approversFor(people, 'users:manage', 'c1').map((a) => a.id)).toEqual(['o1']);
  });

  it('grants on a right secret, counts wrong secrets and stops while the limiter blocks', async () => {
    const lim = limiter();
    const approvers = approversFor(people, 'sales:update', 'c1');
    const check = async (_a: unknown, secret: string) =>
      secret === '2468'
        ? ({ ok: true } as const)
        : ({ ok: false, message: 'Wrong PIN.', wrong: true } as const);
    const base = { permission: 'sales:update' as const, approvers, check, limiter: lim, now: () => 100 };

    expect(await approveAction({ ...base, approverId: 'nobody', secret: '2468' })).toEqual({
      ok: false,
      message: 'Pick who is approving.',
    });
    expect(await approveAction({ ...base, approverId: 'm1', secret: '0000' })).toEqual({
      ok: false,
      message: 'Wrong PIN.',
    });
    expect(lim.failures).toBe(1);
    expect(takeApproval('sales:update', 100)).toBeNull();

    lim.blockedMs = 29_001;
    let checked = false;
    const res = await approveAction({
      ...base,
      approverId: 'm1',
      secret: '2468',
      check: async () => {
        checked = true;
        return { ok: true };
      },
    });
    expect(res).toEqual({ ok: false, message: 'Too many wrong tries. Wait 30 s.' });
    expect(checked).toBe(false);

    lim.blockedMs = 0;
    const ok = await approveAction({ ...base, approverId: 'm1', secret: '2468' });
    expect(ok).toEqual({ ok: true, approver: { id: 'm1', name: 'Ada', role: 'manager' } });
    expect(lim.successes).toBe(1);
    expect(takeApproval('sales:update', 100)?.id).toBe('m1');
  });

  it('turns a thrown check into a message and does not count a locked account as a guess', async () => {
    const lim = limiter();
    const approvers = approversFor(people, 'sales:update', 'c1');
    const base = { permission: 'sales:update' as const, approvers, limiter: lim, now: () => 0, approverId: 'o1', secret: 'x' };
    expect(
      await approveAction({ ...base, check: async () => Promise.reject(new Error('')) }),
    ).toEqual({ ok: false, message: 'That could not be checked.' });
    expect(
      await approveAction({
        ...base,
        check: async () => ({ ok: false, message: 'This user has been switched off. Ask the owner.', wrong: false }),
      }),
    ).toEqual({ ok: false, message: 'This user has been switched off. Ask the owner.' });
    expect(lim.failures).toBe(0);
  });
});
