import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { invokeCommand } from '../native/invoke';
import { enqueue } from '../queue/enqueue';
import { PlanError } from '../engine/errors';
import { openEngineAt, putDocs, tableCounts } from '../../test/support/engine';
import {
  addCashMovement,
  cashDrawer,
  clearCloseDraft,
  closeDraft,
  closeShift,
  countShifts,
  currentShift,
  tillShift,
  getShift,
  listCashMovements,
  listShifts,
  openShift,
  saveCloseDraft,
  setCashDrawer,
  setShiftLeftOpen,
  setShiftSettings,
  shiftOperators,
  shiftReturns,
  shiftSales,
  shiftSettings,
  shiftSummary,
} from './shifts';
import { drawerSummary } from './summary';
import { failure } from '../../test/support/failure';

const ada = { id: 'u1', name: 'Ada', role: 'cashier' as const };
const bola = { id: 'u2', name: 'Bola', role: 'manager' as const };

async function refusal(p: Promise<unknown>): Promise<{ code: string; message: string }> {
  const e = await failure(p);
  expect(e).toBeInstanceOf(PlanError);
  return { code: e.code, message: e.message };
}

// A shift's entries with a sale handed back in full in two returns, one in part, one in full in
// one return, and a return of a sale made on another shift.
const HANDED_BACK = [
  { kind: 'sale', refId: 'a', method: 'cash', amount: 12000, discount: 100 },
  { kind: 'sale', refId: 'b', method: 'card', amount: 8000, discount: 50 },
  { kind: 'sale', refId: 'c', method: 'cash', amount: 3000, discount: 0 },
  { kind: 'sale', refId: 'd', method: 'card', amount: 4000, discount: 0 },
  { kind: 'return', refId: 'b', method: 'card', amount: 5000, discount: 0 },
  { kind: 'return', refId: 'b', method: 'card', amount: 3000, discount: 0 },
  { kind: 'return', refId: 'c', method: 'cash', amount: 3000, discount: 0 },
  { kind: 'return', refId: 'a', method: 'cash', amount: 2000, discount: 0 },
  // Sold on another shift and handed back on this one: the money left this drawer.
  { kind: 'return', refId: 'z', method: 'cash', amount: 700, discount: 0 },
];

describe('drawer summary', () => {
  it('sums sales, returns and cash moves by method', () => {
    const s = drawerSummary(
      5000,
      [
        { kind: 'sale', refId: 'a', method: 'cash', amount: 12000, discount: 100 },
        { kind: 'sale', refId: 'b', method: 'Cash', amount: 3000, discount: 0 },
        { kind: 'sale', refId: 'c', method: 'POS', amount: 4000, discount: 0 },
        { kind: 'sale', refId: 'd', method: null, amount: 500, discount: 0 },
        { kind: 'return', refId: 'a', method: 'cash', amount: 2000, discount: 0 },
      ],
      [
        { kind: 'in', amount: 1000 },
        { kind: 'out', amount: 500 },
      ],
    );
    expect(s).toMatchObject({
      opening: 5000,
      cashSales: 15000,
      cashSalesCount: 2,
      cashRefunds: 2000,
      cashAdded: 1000,
      cashPaidOut: 500,
      expected: 18500,
      salesCount: 4,
      salesTotal: 19500,
      discounts: 100,
      returnsCount: 1,
      returnsTotal: 2000,
    });
    expect(s.byMethod.card).toEqual({ count: 1, total: 4000, refundedCount: 0, refunded: 0 });
    expect(s.byMethod.other).toEqual({ count: 1, total: 500, refundedCount: 0, refunded: 0 });
    expect(s.byMethod.cash).toEqual({ count: 2, total: 15000, refundedCount: 1, refunded: 2000 });
  });

  it('counts a sale handed back in full within the shift as no sale, its return as a return, and the drawer the same', () => {
    const s = drawerSummary(5000, HANDED_BACK, []);
    expect(s).toMatchObject({ salesCount: 2, salesTotal: 16000, discounts: 100, returnsCount: 5, returnsTotal: 13700, cashSalesCount: 1, cashSales: 12000, cashRefunds: 2700 });
    expect(s.byMethod.card).toEqual({ count: 1, total: 4000, refundedCount: 0, refunded: 0 });
    expect(s.byMethod.cash).toEqual({ count: 1, total: 12000, refundedCount: 2, refunded: 2700 });
    // Cash of 15,000 came in, 5,700 went back: what the drawer holds does not change with the count.
    expect(s.expected).toBe(5000 + 15000 - 5700);
    expect(s.byMethod.cash.count + s.byMethod.card.count).toBe(s.salesCount);
  });
});

describe('shifts', () => {
  const host = useHost();
  const clock = manualClock('2025-04-01T08:00:00.000Z');

  async function fresh(name: string): Promise<LocalEngine> {
    const engine = await openEngineAt(name, { clock, random: seededRandom(5) });
    engine.setOperator(ada);
    await putDocs(engine, 'inventory_items', {
      bread: { name: 'Bread', price: 6000, quantity_in_stock: 20 },
      milk: { name: 'Milk', price: 1500, quantity_in_stock: 20 },
      soap: { name: 'Soap', price: 4000, quantity_in_stock: 20 },
    });
    return engine;
  }

  it("adds up the till's open shift in the store as its entries one by one add up, however many sales it has taken", async () => {
    const engine = await fresh('grouped.db');
    const shift = await openShift(engine, { openingCash: 5000 });
    const entries = [
      ...HANDED_BACK,
      // Methods as sales hold them, in any case, or none; a sale whose returns come to more than it.
      { kind: 'sale', refId: 'e', method: 'POS', amount: 2500, discount: 20 },
      { kind: 'sale', refId: 'f', method: null, amount: 900, discount: 0 },
      { kind: 'sale', refId: 'g', method: 'Transfer', amount: 1000, discount: 0 },
      { kind: 'return', refId: 'g', method: 'Transfer', amount: 1200, discount: 0 },
      // A sale entered twice: its last entry's amount is the one handed back against.
      { kind: 'sale', refId: 'h', method: 'cash', amount: 500, discount: 0 },
      { kind: 'sale', refId: 'h', method: 'cash', amount: 800, discount: 0 },
      { kind: 'return', refId: 'h', method: 'cash', amount: 600, discount: 0 },
      // A long day of cash sales: their rows are added up, not sent.
      ...Array.from({ length: 300 }, (_, i) => ({ kind: 'sale', refId: `day${i}`, method: 'cash', amount: 100 + i, discount: i % 7 })),
      { kind: 'return', refId: 'day7', method: 'cash', amount: 107, discount: 0 },
      { kind: 'return', refId: 'day8', method: 'cash', amount: 50, discount: 0 },
    ];
    let at = Date.parse('2025-04-01T08:00:00.000Z');
    for (const e of entries) {
      at += 1000;
      await engine.driver.run(
        "INSERT INTO shift_entries (shift_id, kind, ref_id, command_id, method, amount, discount, operator, at, at_ms) VALUES (?, ?, ?, 'c', ?, ?, ?, NULL, ?, ?)",
        [shift.id, e.kind, e.refId, e.method, e.amount, e.discount, new Date(at).toISOString(), at],
      );
    }
    await addCashMovement(engine, { kind: 'in', amount: 400, reason: 'float' });
    const byEntry = drawerSummary(5000, entries, [{ kind: 'in', amount: 400 }]);
    const till = (await tillShift(engine)).shift!;
    expect(till.summary).toEqual(byEntry);
    expect(till.expectedCash).toBe(byEntry.expected);
    expect(byEntry).toMatchObject({ salesCount: 2 + 2 + 2 + 299, returnsCount: 5 + 1 + 1 + 2 });
    expect(byEntry.byMethod.transfer).toEqual({ count: 0, total: 0, refundedCount: 0, refunded: 0 });
    // The shift read on its own reads the entries one by one: the two agree.
    expect((await getShift(engine, shift.id))!.summary).toEqual(byEntry);
  });

  it('runs a whole shift to the kobo and keeps it across a reopening', async () => {
    let engine = await fresh('day.db');
    await setShiftSettings(engine, { requireShift: true, tolerance: 100 });
    const shift = await openShift(engine, { openingCash: 5000, note: '  float from safe  ' });
    expect(shift).toMatchObject({ status: 'open', openingCash: 5000, openingNote: 'float from safe', openedBy: ada, source: 'device', waiting: true, deviceId: 'ab-12cd' });

    clock.advance(60_000);
    const cash1 = await enqueue(engine, 'sale.create', { items: [{ item_id: 'bread', quantity: 2 }], payment: { method: 'cash', amount: 15000 } });
    const cash2 = await enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 2 }], payment: { method: 'cash', amount: 3000 } });
    const card = await enqueue(engine, 'sale.create', { items: [{ item_id: 'soap', quantity: 1 }], payment: { method: 'card', reference: 'X1' } });
    const transfer = await enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }], payment: { method: 'transfer' } });
    const s1 = (await engine.getSale(cash1.payload.sale_id))!;
    expect(s1).toMatchObject({ total: 12000, change: 3000, shift_id: shift.id, reference: `DAB12-${cash1.seq}` });
    expect((await engine.getSale(card.payload.sale_id))!).toMatchObject({ change: 0, payment_unverified: true });

    clock.advance(60_000);
    await enqueue(engine, 'sale.return', { sale_id: cash1.payload.sale_id, items: [{ item_id: 'bread', quantity: 1 }], reason: 'stale' });
    await enqueue(engine, 'sale.confirm_payment', { sale_id: transfer.payload.sale_id });
    const moveIn = await addCashMovement(engine, { kind: 'in', amount: 1000, reason: ' change float ' });
    expect(moveIn).toMatchObject({ kind: 'in', amount: 1000, reason: 'change float', by: ada, shiftId: shift.id, source: 'device' });
    await addCashMovement(engine, { kind: 'out', amount: 1500, reason: 'fuel' });

    // 5000 + 12000 + 3000 − 6000 + 1000 − 1500
    const open = (await currentShift(engine))!;
    expect(open.expectedCash).toBe(13500);
    expect(open.summary).toMatchObject({ salesCount: 4, salesTotal: 20500, returnsCount: 1, returnsTotal: 6000, cashRefunds: 6000 });
    expect(open.summary!.byMethod.card).toMatchObject({ count: 1, total: 4000 });
    expect(open.summary!.byMethod.transfer).toMatchObject({ count: 1, total: 1500 });
    // The till's one-call read agrees with the shift read on its own, settings included.
    expect(await tillShift(engine)).toEqual({ settings: { requireShift: true, sharedTills: false, tolerance: 100, configured: true }, shift: await getShift(engine, shift.id) });
    expect((await shiftSales(engine, shift.id)).map((s) => s.id)).toEqual([cash1, cash2, card, transfer].map((r) => r.payload.sale_id));
    expect(await shiftReturns(engine, shift.id)).toEqual([
      { saleId: cash1.payload.sale_id, atMs: Date.parse('2025-04-01T08:02:00.000Z'), total: 6000, method: 'cash', by: ada },
    ]);

    await saveCloseDraft(engine, shift.id, { counted: 13000 });
    expect(await closeDraft(engine, shift.id)).toEqual({ counted: 13000, note: '', reason: '' });
    expect(await refusal(closeShift(engine, { counted: 13300 }))).toEqual({
      code: 'note_required',
      message: 'The drawer is short. Write a note to explain why.',
    });
    expect(await refusal(closeShift(engine, { counted: 13700 }))).toMatchObject({ message: 'The drawer is over. Write a note to explain why.' });
    clock.advance(60_000);
    const closed = await closeShift(engine, { counted: 13300, note: 'gave wrong change' });
    expect(closed).toMatchObject({ status: 'closed', countedCash: 13300, expectedCash: 13500, variance: -200, closeNote: 'gave wrong change', closedBy: ada, forcedReason: null });
    expect(closed.summary).toMatchObject({ expected: 13500, opening: 5000 });
    expect(await closeDraft(engine, shift.id)).toBeNull();
    expect(await currentShift(engine)).toBeNull();
    const before = await tableCounts(engine);

    // Reopen the same file: the same state comes back.
    await invokeCommand('db_close');
    engine = await openEngineAt('day.db', { clock, random: seededRandom(6) });
    expect(await tableCounts(engine)).toEqual(before);
    expect(await getShift(engine, shift.id)).toEqual(closed);
    expect((await engine.getSale(cash1.payload.sale_id))!).toMatchObject({ status: 'refunded', returned_total: 6000 });
    expect(await listCashMovements(engine, shift.id)).toHaveLength(2);
    expect(await shiftSummary(engine, shift.id)).toEqual(closed.summary);
    expect(host().dataDir).toBeTruthy();
  });

  it('ties sales to the open shift only as the settings allow', async () => {
    const engine = await fresh('rules.db');
    const loose = await enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }] });
    expect((await engine.getSale(loose.payload.sale_id))!).not.toHaveProperty('shift_id');
    expect((await tableCounts(engine)).shift_entries).toBe(0);

    await setShiftSettings(engine, { requireShift: true });
    expect(await refusal(enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }] }))).toEqual({
      code: 'shift_required',
      message: 'Start your shift to sell. Count the cash in your drawer first.',
    });

    engine.setOperator(bola);
    const theirs = await openShift(engine, { openingCash: 0 });
    engine.setOperator(ada);
    const before = await tableCounts(engine);
    expect(await refusal(enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }] }))).toEqual({
      code: 'shift_not_yours',
      message: "Bola's shift is open on this till. Ask them to end it, or ask a manager to close it, then start your own shift.",
    });
    expect(await refusal(addCashMovement(engine, { kind: 'in', amount: 5, reason: 'x' }))).toEqual({
      code: 'shift_not_yours',
      message: "Bola's shift is open on this till. Only they (or a shared till) can record cash on it.",
    });
    expect(await tableCounts(engine)).toEqual(before);

    await setShiftSettings(engine, { sharedTills: true });
    const shared = await enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }] });
    expect((await engine.getSale(shared.payload.sale_id))!.shift_id).toBe(theirs.id);

    expect(await refusal(openShift(engine, { openingCash: 100 }))).toMatchObject({ code: 'shift_already_open' });
    expect(await refusal(closeShift(engine, { counted: 0 }))).toEqual({
      code: 'reason_required',
      message: "Say why you are ending someone else's shift.",
    });
    const forced = await closeShift(engine, { counted: 0, reason: 'went home ill' });
    expect(forced).toMatchObject({ status: 'forced', forcedReason: 'went home ill', closedBy: ada, variance: 0 });
    expect(await refusal(closeShift(engine, { shiftId: theirs.id, counted: 0 }))).toMatchObject({ code: 'shift_closed' });
    expect(await refusal(closeShift(engine, { counted: 0 }))).toEqual({ code: 'shift_not_found', message: 'There is no shift open on this till.' });
    expect(await refusal(closeShift(engine, { shiftId: 'nope', counted: 0 }))).toEqual({ code: 'shift_not_found', message: 'That shift is not on this computer.' });
  });

  it('refuses bad shift commands with their own words', async () => {
    const engine = await fresh('bad.db');
    expect(await refusal(addCashMovement(engine, { kind: 'in', amount: 100, reason: 'float' }))).toEqual({
      code: 'shift_required',
      message: 'Start your shift first, then you can record cash going in or out.',
    });
    expect(await refusal(openShift(engine, { openingCash: -1 }))).toEqual({ code: 'bad_amount', message: 'Opening cash must be a whole number of kobo, zero or more.' });
    expect(await refusal(openShift(engine, { openingCash: 10.5 }))).toMatchObject({ code: 'bad_amount' });
    const shift = await openShift(engine, { openingCash: 0, note: '   ' });
    expect(shift.openingNote).toBeNull();
    const cases: [Doc, string, string][] = [
      [{ kind: 'sideways', amount: 1, reason: 'r' }, 'bad_kind', 'Choose whether cash went into the drawer or came out of it.'],
      [{ kind: 'in', amount: 1.5, reason: 'r' }, 'bad_amount', 'The amount must be a whole number of kobo, zero or more.'],
      [{ kind: 'in', amount: 0, reason: 'r' }, 'bad_amount', 'Enter an amount greater than zero.'],
      [{ kind: 'out', amount: 1, reason: '  ' }, 'reason_required', 'Say what the cash was paid out for.'],
      [{ kind: 'in', amount: 1, reason: '' }, 'reason_required', 'Say why cash was added to the drawer.'],
    ];
    for (const [args, code, message] of cases) {
      expect(await refusal(addCashMovement(engine, args as never))).toEqual({ code, message });
    }
    expect(await refusal(closeShift(engine, { counted: -5 }))).toEqual({ code: 'bad_amount', message: 'The counted cash must be a whole number of kobo, zero or more.' });
    expect(await refusal(setShiftSettings(engine, { tolerance: 2.5 }))).toEqual({
      code: 'bad_amount',
      message: 'The allowed difference must be a whole number of kobo, zero or more.',
    });

    const marked = await setShiftLeftOpen(engine, true);
    expect(marked.leftOpenBy).toEqual(ada);
    expect(marked.leftOpenAt).toBe(clock.now() && new Date(clock.now()).toISOString());
    const cleared = await setShiftLeftOpen(engine, false);
    expect([cleared.leftOpenAt, cleared.leftOpenBy]).toEqual([null, null]);
    const cmd = await engine.driver.all<{ payload: string }>("SELECT payload FROM commands WHERE type = 'shift.left_open' ORDER BY seq DESC LIMIT 1");
    expect(JSON.parse(cmd[0].payload)).toEqual({ shift_id: shift.id, left_open: false, left_open_at: null });
  });

  it('reads settings, cash-drawer days and drafts', async () => {
    const engine = await fresh('misc.db');
    expect(await shiftSettings(engine)).toEqual({ requireShift: false, sharedTills: false, tolerance: 0, configured: false });
    await engine.setMeta('shift_settings', JSON.stringify({ requireShift: true, tolerance: -5 }));
    expect(await shiftSettings(engine)).toEqual({ requireShift: true, sharedTills: false, tolerance: 0, configured: true });
    await engine.setMeta('shift_settings', JSON.stringify({ tolerance: 99.5 }));
    expect((await shiftSettings(engine)).tolerance).toBe(100);

    await expect(cashDrawer(engine, '09-03-2026')).rejects.toThrow('A day looks like 2026-03-09.');
    await expect(setCashDrawer(engine, '2026-03-09', { opening: -1 })).rejects.toThrow('Opening cash must be a whole number of kobo, zero or more.');
    await expect(setCashDrawer(engine, '2026-03-09', { opening: 1, paidOut: 0.5 })).rejects.toThrow('Cash paid out must be a whole number of kobo, zero or more.');
    const day = await setCashDrawer(engine, '2026-03-09', { opening: 5000, added: 'x', note: 'n'.repeat(250) });
    expect(day).toMatchObject({ opening: 5000, added: 0, paidOut: 0, updatedBy: 'Ada' });
    expect(day.note).toHaveLength(200);
    expect(await cashDrawer(engine, '2026-03-09')).toEqual(day);
    expect(await cashDrawer(engine, '2026-03-10')).toBeNull();

    await saveCloseDraft(engine, 's1', { counted: 5, note: 'n' });
    await clearCloseDraft(engine, 's1');
    expect(await closeDraft(engine, 's1')).toBeNull();
  });

  it('lists device and server shifts together and filters them', async () => {
    const engine = await fresh('list.db');
    const mine = await openShift(engine, { openingCash: 1000 });
    clock.advance(1000);
    await closeShift(engine, { counted: 1300, note: 'found coins' });
    await putDocs(engine, 'shifts', {
      srv1: { status: 'closed', opened_at: '2025-03-01T08:00:00Z', closed_at: '2025-03-01T17:00:00Z', opened_by: bola, opening_cash: 200, variance: -50 },
      [mine.id]: { status: 'open', opened_at: '2025-03-02T08:00:00Z' },
    });
    await putDocs(engine, 'sales', {
      srvSale: { created_at: '2025-03-01T09:00:00Z', shift_id: 'srv1', total: 700, payment: { method: 'cash' } },
    });
    await putDocs(engine, 'cash_movements', {
      cm1: { shift_id: 'srv1', kind: 'out', amount: 100, at: '2025-03-01T10:00:00Z' },
    });

    const all = await listShifts(engine);
    expect(all.map((s) => [s.id, s.source])).toEqual([
      [mine.id, 'device'],
      ['srv1', 'server'],
    ]);
    const srv = all[1];
    expect(srv).toMatchObject({ status: 'closed', openedAtMs: Date.parse('2025-03-01T08:00:00Z'), openingCash: 200, openedBy: bola, waiting: false });
    expect(await shiftSummary(engine, 'srv1')).toMatchObject({ cashSales: 700, cashPaidOut: 100, expected: 800 });
    expect((await listCashMovements(engine, 'srv1'))[0]).toMatchObject({ id: 'cm1', kind: 'out', reason: '', source: 'server', by: null });

    expect(await countShifts(engine, { operatorId: 'u2' })).toBe(1);
    expect(await countShifts(engine, { status: 'closed_any' })).toBe(2);
    expect(await countShifts(engine, { status: 'open' })).toBe(0);
    expect(await countShifts(engine, { from: '2025-03-15T00:00:00Z' })).toBe(1);
    const byVariance = async (variance: string) => (await listShifts(engine, { variance, tolerance: 60 })).map((s) => s.id);
    expect(await byVariance('over')).toEqual([mine.id]);
    expect(await byVariance('short')).toEqual([]);
    expect(await byVariance('off')).toEqual([mine.id]);
    expect(await byVariance('within')).toEqual(['srv1']);
    expect(await listShifts(engine, {}, 1, 1)).toHaveLength(1);
    expect(await shiftOperators(engine)).toEqual([ada, bola]);
    expect(await getShift(engine, 'nothing')).toBeNull();
    expect(await shiftSummary(engine, 'nothing')).toBeNull();
  });
});
