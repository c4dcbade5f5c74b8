// A day in an offline shop, from the set-up wizard to the evening's exports, on real store files
// and the real keychain, through the same services the screens call.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { approveAction, approversFor, clearApproval } from '../../data/roles/approval';
import { NOT_ALLOWED } from '../../data/roles/guard';
import { AttemptLimiter } from '../../data/accounts/timing';
import { exportToFile } from '../../data/csv/exports';
import { readCsv } from '../../data/csv/csv';
import { parseKobo } from '../../data/money/money';
import { deviceRef } from '../../data/queue/refs';
import { reportSalesPage } from '../../data/sales/report';
import { localOffsetMinutes, salesSummary } from '../../data/sales/queries';
import {
  addCashMovement,
  closeDraft,
  closeShift,
  currentShift,
  listShifts,
  openShift,
  saveCloseDraft,
  shiftSettings,
  shiftSummary,
} from '../../data/shifts/shifts';
import { openOfflineStore } from '../../data/store/open';
import { UsersRepo } from '../../data/store/repos';
import type { OpenStore } from '../../data/store/open';
import { useHost } from '../support/host';
import {
  CASHIER,
  MANAGER,
  accountsOf,
  configureShiftsOnFirstUse,
  newComputer,
  rejection,
  restart,
  runWizard,
  signInAs,
  storeFootprint,
  type Computer,
} from './shop';

const host = useHost();
const MINUTE = 60_000;

// Local midnight of the clock's day and of the next: the bounds of "today" on this computer.
function today(pc: Computer): { from: Date; to: Date } {
  const now = new Date(pc.clock.now());
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return { from, to: new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1) };
}

async function stockOf(store: OpenStore, id: string): Promise<number> {
  const doc = await store.engine.getDoc('inventory_items', id);
  return Number(doc?.quantity_in_stock);
}

describe('a day in an offline shop', () => {
  it('sets up, sells, takes goods back, balances the drawer, reports, exports and reopens unchanged', async () => {
    let pc = newComputer();
    const { store } = await runWizard(pc, 'Iya Basira Stores', null);
    const ref = deviceRef(store.identity.deviceId);

    // ---- morning: the owner adds staff and products
    const owner = await signInAs(store, pc, { username: 'ada', password: 'Owner-pass-1' });
    const accounts = accountsOf(store, pc);
    const manager = await accounts.createUser({ ...MANAGER, role: 'manager' });
    const cashierUser = await accounts.createUser({ ...CASHIER, role: 'cashier' });
    await configureShiftsOnFirstUse(store);

    const drinks = await owner.guarded.inventory.createCategory({ name: '  Drinks ' });
    expect(drinks.name).toBe('drinks');
    const coke = await owner.guarded.inventory.create({
      name: 'Coke 50cl', price: 250.5, cost_price: 180, quantity_in_stock: 20, category_id: drinks.id,
    });
    const bread = await owner.guarded.inventory.create({
      name: 'Agege bread', price: 1200, quantity_in_stock: 10, category_id: drinks.id,
    });
    expect([coke.price, coke.quantity_in_stock, coke.category_name]).toEqual([250.5, 20, 'Drinks']);

    // ---- the cashier signs in; nothing sells before the drawer is counted
    pc.clock.advance(30 * MINUTE);
    const cashier = await signInAs(store, pc, CASHIER);
    expect(cashier.user.id).toBe(cashierUser.id);
    const beforeShift = await storeFootprint(store);
    await expect(
      cashier.guarded.sales.create({ items: [{ item_id: coke.id, quantity: 1 }], payment: { method: 'cash', amount: 25050 } }),
    ).rejects.toThrow(/shift/i);
    expect(await storeFootprint(store)).toBe(beforeShift);

    const opening = parseKobo('₦5,000');
    expect(opening).toBe(500000);
    const shift = await openShift(store.engine, { openingCash: opening as number, note: 'Morning' });
    expect(shift.openedBy?.id).toBe(cashierUser.id);

    // ---- sales: cash with change, card, transfer
    pc.clock.advance(5 * MINUTE);
    const cash = await cashier.guarded.sales.create({
      items: [
        { item_id: coke.id, name: 'Coke 50cl', quantity: 2 },
        { item_id: bread.id, name: 'Agege bread', quantity: 1 },
      ],
      payment: { method: 'cash', amount: 200000 },
    });
    expect([cash.total, cash.change, cash.payment.amount]).toEqual([1701, 299, 2000]);
    expect(cash.creator).toBe(CASHIER.name);
    expect(cash.operator).toMatchObject({ id: cashierUser.id, name: CASHIER.name });

    pc.clock.advance(5 * MINUTE);
    const card = await cashier.guarded.sales.create({
      items: [{ item_id: bread.id, quantity: 1 }],
      payment: { method: 'card', amount: 120000, reference: 'AB 12', last4: '4242' },
    });
    pc.clock.advance(5 * MINUTE);
    const transfer = await cashier.guarded.sales.create({
      items: [{ item_id: coke.id, quantity: 3 }],
      payment: { method: 'transfer', amount: 75150 },
    });
    expect([card.change, transfer.change, transfer.total]).toEqual([0, 0, 751.5]);
    expect(transfer.payment_unverified).toBe(true);
    // Receipt numbers follow the device's command sequence, so consecutive sales count up by one.
    const seqOf = (reference: string) => Number(reference.slice(ref.length + 1));
    expect(cash.reference.startsWith(`${ref}-`)).toBe(true);
    const n = seqOf(cash.reference);
    expect([card.reference, transfer.reference]).toEqual([`${ref}-${n + 1}`, `${ref}-${n + 2}`]);
    expect(await stockOf(store, coke.id)).toBe(15);
    expect(await stockOf(store, bread.id)).toBe(8);

    // ---- a return: refused for the cashier, allowed once by the manager's password
    pc.clock.advance(5 * MINUTE);
    clearApproval();
    const beforeReturn = await storeFootprint(store);
    await expect(cashier.guarded.sales.return(cash.id, { items: [{ item_id: coke.id, quantity: 1 }] })).rejects.toThrow(
      NOT_ALLOWED,
    );
    const people = await new UsersRepo(store.driver).list();
    const approvers = approversFor(people, 'sales:update', cashierUser.id);
    expect(approvers.map((a) => a.name).sort()).toEqual([MANAGER.name, 'Ada Obi'].sort());
    const limiter = new AttemptLimiter(pc.clock);
    const approve = (secret: string) =>
      approveAction({
        permission: 'sales:update',
        approvers,
        approverId: manager.id,
        secret,
        check: accounts.approvalCheck(),
        limiter,
        now: () => pc.clock.now(),
      });
    expect(await approve('not-his-password')).toMatchObject({ ok: false });
    await expect(cashier.guarded.sales.return(cash.id, { items: [{ item_id: coke.id, quantity: 1 }] })).rejects.toThrow(
      NOT_ALLOWED,
    );
    expect(await storeFootprint(store)).toBe(beforeReturn);

    expect(await approve(MANAGER.password)).toMatchObject({ ok: true });
    const back = await cashier.guarded.sales.return(cash.id, {
      items: [{ item_id: coke.id, quantity: 1 }],
      reason: ' Flat drink ',
    });
    expect(back.refund_value).toBe(250.5);
    await expect(cashier.guarded.sales.return(cash.id, { items: [{ item_id: coke.id, quantity: 1 }] })).rejects.toThrow(
      NOT_ALLOWED,
    );
    const returned = await cashier.service.sales.get(cash.id);
    expect([returned.status, returned.return_state, returned.returned_total, returned.net_total]).toEqual([
      'refunded', 'partial', 250.5, 1450.5,
    ]);
    expect(returned.items.find((i) => i.item_id === coke.id)?.returned_quantity).toBe(1);
    expect(await stockOf(store, coke.id)).toBe(16);

    // ---- the manager confirms the transfer at the counter
    const mgr = await signInAs(store, pc, MANAGER);
    const confirmed = await mgr.guarded.sales.confirmPayment(transfer.id);
    expect(confirmed.payment_unverified).toBe(false);
    expect(confirmed.payment_confirmed_by).toMatchObject({ id: manager.id });
    await expect(mgr.guarded.sales.confirmPayment(transfer.id)).rejects.toThrow('This payment is already confirmed.');

    // ---- back to the cashier: cash in and out, then the count at the end of the shift
    const again = await signInAs(store, pc, CASHIER);
    pc.clock.advance(60 * MINUTE);
    await addCashMovement(store.engine, { kind: 'in', amount: 100000, reason: 'Float from the bank', shiftId: shift.id });
    await addCashMovement(store.engine, { kind: 'out', amount: 20000, reason: 'Paid the water seller', shiftId: shift.id });
    const drawer = await shiftSummary(store.engine, shift.id);
    expect(drawer).toMatchObject({
      opening: 500000,
      cashSales: 170100,
      cashSalesCount: 1,
      cashRefunds: 25050,
      cashAdded: 100000,
      cashPaidOut: 20000,
      expected: 500000 + 170100 - 25050 + 100000 - 20000,
      salesCount: 3,
      salesTotal: 170100 + 120000 + 75150,
      returnsCount: 1,
      returnsTotal: 25050,
    });
    expect(drawer?.byMethod.card).toMatchObject({ count: 1, total: 120000 });
    expect(drawer?.byMethod.transfer).toMatchObject({ count: 1, total: 75150 });

    const expected = 725050;
    // The half-typed count waits for the cashier; ending the shift forgets it.
    await saveCloseDraft(store.engine, shift.id, { counted: expected - 1000, note: '' });
    expect(await closeDraft(store.engine, shift.id)).toEqual({ counted: expected - 1000, note: '', reason: '' });
    await expect(closeShift(store.engine, { shiftId: shift.id, counted: expected - 1000 })).rejects.toThrow(
      'The drawer is short. Write a note to explain why.',
    );
    const closed = await closeShift(store.engine, { shiftId: shift.id, counted: expected - 1000, note: 'Gave wrong change' });
    expect([closed.status, closed.expectedCash, closed.countedCash, closed.variance]).toEqual([
      'closed', expected, expected - 1000, -1000,
    ]);
    expect(await currentShift(store.engine)).toBeNull();
    expect(await closeDraft(store.engine, shift.id)).toBeNull();
    expect(again.user.id).toBe(cashierUser.id);

    // ---- the day's figures
    const day = today(pc);
    const summary = await salesSummary(store.driver, day);
    expect(summary).toMatchObject({
      count: 3,
      total: 365250 - 25050,
      unitsSold: 6,
      refunded: { count: 1, total: 25050 },
    });
    expect(summary.byMethod.cash).toMatchObject({ count: 1, total: 145050 });
    const byDay = await salesSummary(store.driver, { ...day, groupByDay: true, tzOffsetMinutes: localOffsetMinutes(day.from) });
    const dayKey = `${day.from.getFullYear()}-${String(day.from.getMonth() + 1).padStart(2, '0')}-${String(day.from.getDate()).padStart(2, '0')}`;
    expect(byDay.byDay).toEqual([{ day: dayKey, count: 3, total: 340200 }]);
    expect(await mgr.service.sales.facets()).toMatchObject({
      staff: [CASHIER.name],
      // The transfer was confirmed; an unchecked card slip is not a bank transfer to confirm.
      unconfirmed: { count: 0, total: 0 },
    });
    expect((await mgr.service.sales.byCardReference('ab12', null)).map((c) => c.id)).toEqual([card.id]);
    const cokeMoves = await mgr.service.inventory.movements({ itemId: coke.id });
    expect(cokeMoves.items.map((m) => [m.kind, m.delta, m.quantityAfter, m.operator?.name]).reverse()).toEqual([
      ['initial', 20, 20, 'Ada Obi'],
      ['sale', -2, 18, CASHIER.name],
      ['sale', -3, 15, CASHIER.name],
      ['return', 1, 16, CASHIER.name],
    ]);
    const report = await mgr.service.sales.report({ period: 'daily' });
    expect(report.sales[0]).toMatchObject({ total_sales: 3402, total_transactions: 3, average_sale_value: 1134 });

    const first = await reportSalesPage(store.driver, day, { limit: 2 });
    expect(first.sales.map((s) => s.reference)).toEqual([`${ref}-${n}`, `${ref}-${n + 1}`]);
    const rest = await reportSalesPage(store.driver, day, { limit: 2, after: first.next as string });
    expect(rest.sales.map((s) => s.reference)).toEqual([`${ref}-${n + 2}`]);
    expect(rest.next).toBeNull();
    expect(first.sales[0]).toMatchObject({ total: 170100, returnedTotal: 25050, operatorName: CASHIER.name });
    expect(first.sales[0].lines.map((l) => [l.name, l.quantity, l.cost])).toEqual([
      ['Coke 50cl', 2, 18000],
      ['Agege bread', 1, null],
    ]);

    // ---- the evening's exports through the save dialog
    await mgr.guarded.customers.create({ name: '=HYPERLINK("x")', phone_no: '+234 803 555 0101', address: 'Yaba' });
    const exported: Record<string, string[][]> = {};
    for (const kind of ['sales', 'inventory', 'customers'] as const) {
      const target = path.join(host().root, `${kind}.csv`);
      await host().invoke('host_dialog_push', { path: target });
      const result = await exportToFile(store.engine, pc.env.bridge, kind);
      expect(result.path).toBe(target);
      exported[kind] = readCsv(readFileSync(target, 'utf8'));
      expect(exported[kind].length - 1).toBe(result.count);
    }
    expect(exported.sales.slice(1).map((r) => [r[0], r[2], r[3], r[5], r[6], r[7], r[11], r[12], r[13], r[14]]).reverse()).toEqual([
      [`${ref}-${n}`, CASHIER.name, 'Walk-in', 'cash', 'Coke 50cl x2; Agege bread x1', '3', '1701.00', '2000.00', '299.00', 'refunded'],
      [`${ref}-${n + 1}`, CASHIER.name, 'Walk-in', 'card', 'Agege bread x1', '1', '1200.00', '1200.00', '0.00', 'completed'],
      [`${ref}-${n + 2}`, CASHIER.name, 'Walk-in', 'transfer', 'Coke 50cl x3', '3', '751.50', '751.50', '0.00', 'completed'],
    ]);
    expect(exported.inventory.slice(1).map((r) => [r[1], r[2], r[3], r[5]]).sort()).toEqual([
      ['Agege bread', 'Drinks', '1200.00', '8'],
      ['Coke 50cl', 'Drinks', '250.50', '16'],
    ]);
    expect(exported.customers[1].slice(0, 2)).toEqual(['\'=HYPERLINK("x")', '+234 803 555 0101']);

    // ---- closing time: the store closes; the next start opens it with the key from the keychain
    const salesBefore = await mgr.service.sales.list({ page_size: 50 });
    const productsBefore = await mgr.service.inventory.list();
    const shiftsBefore = await listShifts(store.engine);
    const settingsBefore = await shiftSettings(store.engine);
    await pc.env.bridge.dbClose();

    pc = await restart(pc);
    const reopened = await openOfflineStore(pc.env, pc.env.settings.get().install);
    expect(reopened.identity).toEqual(store.identity);
    const later = await signInAs(reopened, pc, MANAGER);
    expect(await later.service.sales.list({ page_size: 50 })).toEqual(salesBefore);
    expect(await later.service.inventory.list()).toEqual(productsBefore);
    expect(await listShifts(reopened.engine)).toEqual(shiftsBefore);
    expect(await shiftSettings(reopened.engine)).toEqual(settingsBefore);
    expect((await new UsersRepo(reopened.driver).list()).map((u) => u.username)).toEqual(['ada', 'musa', 'chika']);

    // The next receipt carries on the sequence; the next cashier starts a fresh shift.
    const tomorrow = await signInAs(reopened, pc, CASHIER);
    await configureShiftsOnFirstUse(reopened);
    const next = await openShift(reopened.engine, { openingCash: 0 });
    const fourth = await tomorrow.guarded.sales.create({
      items: [{ item_id: bread.id, quantity: 1 }],
      payment: { method: 'cash', amount: 120000 },
    });
    expect(seqOf(fourth.reference)).toBeGreaterThan(n + 2);
    expect(fourth.reference.startsWith(`${ref}-`)).toBe(true);
    expect((await reopened.engine.getSale(fourth.id))?.shift_id).toBe(next.id);
    expect(await rejection(openShift(reopened.engine, { openingCash: 0 }))).toMatchObject({
      message: 'This till already has a shift open. End it before you start another.',
    });
    await pc.env.bridge.dbClose();
  });
});
