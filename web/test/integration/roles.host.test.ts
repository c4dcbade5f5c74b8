// Each role through the services its screens call: the pages it may open, the writes its guard lets
// through, and refusals that leave the store exactly as it was.
import { beforeAll, describe, expect, it } from 'vitest';
import type { OfflineCatalogueService } from '../../data/catalogue/service';
import { AttemptLimiter } from '../../data/accounts/timing';
import { approveAction, approversFor, clearApproval, currentApproval, grantApproval } from '../../data/roles/approval';
import { DISCOUNT_NOT_ALLOWED, NOT_ALLOWED } from '../../data/roles/guard';
import { canVisit, homeFor, type Permission, type Role } from '../../data/roles/roles';
import { setShiftSettings } from '../../data/shifts/shifts';
import type { OpenStore } from '../../data/store/open';
import { UsersRepo, type LocalUser } from '../../data/store/repos';
import { useHost } from '../support/host';
import {
  CASHIER,
  MANAGER,
  OWNER,
  accountsOf,
  newComputer,
  rejection,
  runWizard,
  servicesFor,
  signInAs,
  storeFootprint,
  type Computer,
} from './shop';

useHost();

let pc: Computer;
let store: OpenStore;
const people = {} as Record<Role, LocalUser>;

beforeAll(async () => {
  pc = newComputer();
  ({ store } = await runWizard(pc, 'Role Play Mart', null));
  const owner = await signInAs(store, pc, OWNER);
  people.owner = owner.user;
  const accounts = accountsOf(store, pc);
  people.manager = await accounts.createUser({ ...MANAGER, role: 'manager' });
  people.cashier = await accounts.createUser({ ...CASHIER, role: 'cashier' });
  // This shop chose not to count drawers, so the sales below need no shift.
  await setShiftSettings(store.engine, { requireShift: false, sharedTills: false, tolerance: 0 });
});

const PAGES = [
  '/', '/pos', '/my-sales', '/sales', '/reports', '/shifts', '/shifts/abc', '/inventory', '/inventory/abc',
  '/customers', '/settings', '/settings/till', '/settings/receipt', '/settings/shifts', '/settings/export',
  '/settings/business', '/settings/users', '/settings/backup', '/settings/link',
];

const VISIBLE: Record<Role, string[]> = {
  cashier: ['/pos', '/my-sales', '/sales', '/reports', '/shifts', '/shifts/abc', '/inventory', '/inventory/abc', '/customers', '/settings'],
  manager: [
    '/', '/pos', '/my-sales', '/sales', '/reports', '/shifts', '/shifts/abc', '/inventory', '/inventory/abc', '/customers',
    '/settings', '/settings/till', '/settings/receipt', '/settings/shifts', '/settings/export',
  ],
  owner: PAGES,
};

describe('pages by role', () => {
  it.each(['owner', 'manager', 'cashier'] as const)('%s sees exactly its pages and lands on its home', (role) => {
    expect(PAGES.filter((p) => canVisit(role, p))).toEqual(VISIBLE[role]);
    expect(canVisit(role, homeFor(role))).toBe(true);
    expect(homeFor(role)).toBe(role === 'cashier' ? '/pos' : '/');
  });
});

// Fresh things to act on for every attempt, made by the owner, so one role's success cannot
// change what the next role meets.
async function targets() {
  const { service } = servicesFor(store, people.owner);
  const cat = await service.inventory.createCategory({ name: `shelf ${Math.random().toString(36).slice(2, 8)}` });
  const empty = await service.inventory.createCategory({ name: `empty ${Math.random().toString(36).slice(2, 8)}` });
  const product = await service.inventory.create({ name: 'Milo tin', price: 1500, quantity_in_stock: 12, category_id: cat.id });
  const customer = await service.customers.create({ name: 'Tunde', phone_no: '08030000000' });
  const cash = await service.sales.create({ items: [{ item_id: product.id, quantity: 2 }], payment: { method: 'cash', amount: 300000 } });
  const transfer = await service.sales.create({ items: [{ item_id: product.id, quantity: 1 }], payment: { method: 'transfer', amount: 150000 } });
  return { cat, empty, product, customer, cash, transfer };
}

type Guarded = ReturnType<typeof servicesFor>['guarded'];
type Targets = Awaited<ReturnType<typeof targets>>;

const ACTIONS: [string, Permission, (g: Guarded, t: Targets) => Promise<unknown>][] = [
  ['inventory.create', 'inventory:create', (g, t) => g.inventory.create({ name: 'Ovaltine', price: 900, quantity_in_stock: 3, category_id: t.cat.id })],
  ['inventory.duplicate', 'inventory:create', (g, t) => g.inventory.duplicate(t.product.id)],
  ['inventory.createCategory', 'inventory:create', (g) => g.inventory.createCategory({ name: 'brand new shelf' })],
  ['inventory.update', 'inventory:update', (g, t) => g.inventory.update({ id: t.product.id, price: 1600 })],
  ['inventory.restock', 'inventory:update', (g, t) => g.inventory.restock(t.product.id, 5)],
  ['inventory.correctStock', 'inventory:update', (g, t) => g.inventory.correctStock(t.product.id, 4, 'damaged')],
  ['inventory.updateCategory', 'inventory:update', (g, t) => g.inventory.updateCategory(t.cat.id, { description: 'Hot drinks' })],
  ['inventory.remove', 'inventory:delete', (g, t) => g.inventory.remove(t.product.id)],
  ['inventory.deleteCategory', 'inventory:delete', (g, t) => g.inventory.deleteCategory(t.empty.id)],
  ['customers.create', 'customer:create', (g) => g.customers.create({ name: 'Ngozi' })],
  ['customers.update', 'customer:update', (g, t) => g.customers.update(t.customer.id, { email: 'tunde@example.com' })],
  ['customers.remove', 'customer:delete', (g, t) => g.customers.remove(t.customer.id)],
  ['sales.create', 'sales:create', (g, t) => g.sales.create({ items: [{ item_id: t.product.id, quantity: 1 }], payment: { method: 'cash', amount: 150000 } })],
  ['sales.return', 'sales:update', (g, t) => g.sales.return(t.cash.id, {})],
  ['sales.confirmPayment', 'sales:update', (g, t) => g.sales.confirmPayment(t.transfer.id)],
];

const HOLDS: Record<Role, Set<string>> = {
  cashier: new Set(['sales.create']),
  manager: new Set(ACTIONS.map(([a]) => a).filter((a) => !['inventory.remove', 'inventory.deleteCategory', 'customers.remove'].includes(a))),
  owner: new Set(ACTIONS.map(([a]) => a)),
};

describe('actions by role', () => {
  it.each(['owner', 'manager', 'cashier'] as const)('%s may do exactly its actions; a refusal writes nothing', async (role) => {
    clearApproval();
    const outcome: Record<string, string> = {};
    for (const [name, , act] of ACTIONS) {
      const t = await targets();
      const { guarded } = servicesFor(store, people[role]);
      const before = await storeFootprint(store);
      try {
        await act(guarded, t);
        outcome[name] = 'done';
      } catch (e) {
        outcome[name] = (e as Error).message;
        expect(await storeFootprint(store), name).toBe(before);
      }
    }
    const wanted = Object.fromEntries(ACTIONS.map(([a]) => [a, HOLDS[role].has(a) ? 'done' : NOT_ALLOWED]));
    expect(outcome).toEqual(wanted);
  });

  it('every role reads the products, customers, sales and the store; the guard carries nothing else', async () => {
    const t = await targets();
    for (const role of ['owner', 'manager', 'cashier'] as const) {
      const { guarded } = servicesFor(store, people[role]);
      expect(Object.keys(guarded).sort()).toEqual(['business', 'customers', 'inventory', 'sales', 'syncSoon']);
      expect((await guarded.inventory.get(t.product.id)).name).toBe('Milo tin');
      expect((await guarded.customers.get(t.customer.id)).name).toBe('Tunde');
      expect((await guarded.sales.get(t.cash.id)).total).toBe(3000);
      expect(await guarded.business!.get()).toMatchObject({ name: 'Role Play Mart', id: store.identity.storeId });
      expect(((guarded as unknown as OfflineCatalogueService).sales as unknown as Record<string, unknown>).queue).toBeUndefined();
    }
  });

  it('a manager approval lifts one refused action of its permission, never the discount rule', async () => {
    const t = await targets();
    const cashier = servicesFor(store, people.cashier).guarded;
    const approver = { id: people.manager.id, name: people.manager.name, role: 'manager' as const };
    const discounted = { items: [{ item_id: t.product.id, quantity: 1, discount: { amount: 10000 } }], payment: { method: 'cash', amount: 140000 } };

    clearApproval();
    const before = await storeFootprint(store);
    grantApproval('sales:update', approver, store.engine.clock.now());
    expect((await rejection(cashier.sales.create(discounted))).message).toBe(DISCOUNT_NOT_ALLOWED);
    expect((await rejection(cashier.inventory.restock(t.product.id, 1))).message).toBe(NOT_ALLOWED);
    expect(await storeFootprint(store)).toBe(before);
    // The grant was for returns and is still there for one.
    expect((await cashier.sales.return(t.cash.id, { items: [{ item_id: t.product.id, quantity: 1 }] })).refund_value).toBe(1500);
    expect((await rejection(cashier.sales.return(t.cash.id, {}))).message).toBe(NOT_ALLOWED);

    // An approval left unused for over a minute is gone.
    grantApproval('sales:update', approver, store.engine.clock.now());
    pc.clock.advance(60_001);
    expect((await rejection(cashier.sales.return(t.cash.id, {}))).message).toBe(NOT_ALLOWED);

    const manager = servicesFor(store, people.manager).guarded;
    const sale = await manager.sales.create(discounted);
    expect([sale.total_discount, sale.total]).toEqual([100, 1400]);
  });

  it('wrong approval passwords count against the approver as the lock screen would', async () => {
    clearApproval();
    const accounts = accountsOf(store, pc);
    const limiter = new AttemptLimiter(pc.clock);
    const approvers = approversFor(await new UsersRepo(store.driver).list(), 'sales:update', people.cashier.id);
    expect(approvers.map((a) => a.role).sort()).toEqual(['manager', 'owner']);
    const attempt = (secret: string) =>
      approveAction({
        permission: 'sales:update',
        approvers,
        approverId: people.manager.id,
        secret,
        check: accounts.approvalCheck(),
        limiter,
        now: () => pc.clock.now(),
      });
    const messages: string[] = [];
    for (let i = 0; i < 5; i++) {
      const r = await attempt('Not-his-pass-9');
      messages.push(r.ok ? 'granted' : r.message);
    }
    expect(messages[0]).toBe('Wrong password. 4 tries left before a short wait.');
    expect(messages[4]).toBe('Wrong password. Wait 30 seconds before trying again.');
    // Even the right password waits now, and the manager's own sign-in is locked as well.
    expect(await attempt(MANAGER.password)).toEqual({ ok: false, message: 'Too many wrong tries. Wait 30 s.' });
    expect(currentApproval()).toBeNull();
    expect(await accounts.signIn(people.manager.id, MANAGER.password)).toMatchObject({ ok: false, reason: 'locked' });

    pc.clock.advance(30_000);
    expect(await attempt(MANAGER.password)).toMatchObject({ ok: true });
    expect((await new UsersRepo(store.driver).get(people.manager.id))?.failedCount).toBe(0);
    clearApproval();
  });
});
