// One day told by its two screens: the shift's drawer and the end of day count the same sales and
// the same discounts, and a way of paying's count and money are those of the same sales on the
// screen, in the CSV and on paper: a card sale handed back in full the same day is no card sale.
import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { enqueue } from '../queue/enqueue';
import { closeShift, listShifts, openShift, shiftSummary } from '../shifts';
import { money } from '../money';
import { endOfDayFigures } from './endOfDay';
import { endOfDayCsv, endOfDayHtml, shiftCsv } from './exports';
import { loadReportData } from './load';
import { summarizeDayShifts } from './vocabulary';

describe('a day with a card sale handed back in full', () => {
  useHost();
  const clock = manualClock('2026-12-14T09:00:00.000Z');

  it('gives the shift and the end of day one count of sales, one discount figure and one card figure', async () => {
    const engine = await openEngineAt('day-end.db', { clock, random: seededRandom(3) });
    engine.setOperator({ id: 'u1', name: 'Ada', role: 'owner' });
    await putDocs(engine, 'inventory_items', {
      bread: { name: 'Bread', price: 60_000, quantity_in_stock: 20 },
      milk: { name: 'Milk', price: 268_750, quantity_in_stock: 20 },
      tv: { name: 'Radio', price: 857_496, quantity_in_stock: 20 },
    });
    const shift = await openShift(engine, { openingCash: 0 });
    clock.advance(60_000);
    const manual = (amount: number) => ({ type: 'manual', amount });
    await enqueue(engine, 'sale.create', { items: [{ item_id: 'bread', quantity: 1, discount: manual(100) }], payment: { method: 'cash', amount: 60_000 } });
    const radio = await enqueue(engine, 'sale.create', { items: [{ item_id: 'tv', quantity: 1, discount: manual(50) }], payment: { method: 'pos', reference: 'P-1' } });
    await enqueue(engine, 'sale.create', { items: [{ item_id: 'milk', quantity: 1 }], payment: { method: 'card', reference: 'C-1' } });
    await enqueue(engine, 'sale.create', { items: [{ item_id: 'bread', quantity: 1 }], payment: { method: 'transfer' } });
    await enqueue(engine, 'sale.create', { items: [{ item_id: 'bread', quantity: 1 }], payment: { method: 'mobile_money' } });
    clock.advance(3_600_000);
    await enqueue(engine, 'sale.return', { sale_id: radio.payload.sale_id, items: [{ item_id: 'tv', quantity: 1 }], reason: 'wrong model' });

    const day = { from: Date.parse('2026-12-13T23:00:00.000Z'), to: Date.parse('2026-12-14T23:00:00.000Z') };
    const f = endOfDayFigures((await loadReportData(engine, day, { read: 'sales' })).view);
    const open = (await shiftSummary(engine, shift.id))!;
    // ₦1 on the bread that stayed sold; the ₦0.50 on the radio went back with it.
    expect(f.discounts).toBe(100);
    expect(open.discounts).toBe(f.discounts);
    // The radio handed back in full is no sale on either screen; its return is still a return.
    expect(f.salesCount).toBe(4);
    expect(open.salesCount).toBe(f.salesCount);
    expect(f.staff.map((r) => [r.name, r.count])).toEqual([['Ada', 4]]);
    expect(f.returns).toEqual({ count: 1, total: 857_446 });
    expect([open.returnsCount, open.returnsTotal]).toEqual([1, 857_446]);
    // The card row is the milk alone, its count beside its money, on both screens.
    expect(f.card).toEqual({ count: 1, total: 268_750, refunded: 0 });
    expect(open.byMethod.card).toEqual({ count: 1, total: 268_750, refundedCount: 0, refunded: 0 });
    expect(f.cash.count + f.transfer.count + f.card.count + f.other.reduce((n, o) => n + o.count, 0)).toBe(f.salesCount);

    clock.advance(60_000);
    const closed = await closeShift(engine, { counted: 59_900 });
    expect(closed.summary).toMatchObject({ discounts: 100, salesCount: 4, expected: 59_900 });

    const csv = endOfDayCsv('2026-12-14', f, summarizeDayShifts([closed])).split('\r\n');
    const card = csv.indexOf('Card,1,2687.50');
    expect(card).toBeGreaterThan(0);
    expect(csv[card + 1]).not.toMatch(/given back/);
    expect(csv).toContain('Sales that stayed sold,4,4486.50');
    expect(csv).toContain('Returns made today,1,8574.46');
    expect(csv.slice(csv.indexOf('Staff member,Sales,Net sales (naira)'))).toEqual(['Staff member,Sales,Net sales (naira)', 'Ada,4,4486.50', '']);
    const html = endOfDayHtml(f, { shifts: summarizeDayShifts([closed]), legacy: null, storeName: 'S', dayText: 'Monday', printedAtText: 'now', zone: 60 });
    expect(html).toMatch(/Card \(1\)<\/td><td class="n">₦2,687.50</);
    expect(html).not.toMatch(/given back for returns/);
    const report = shiftCsv(closed, closed.summary!, []).split('\r\n');
    expect(report).toContain('Card,1,2687.50');
    expect(report).toContain('Given back by card,0,0.00');
    expect(report).toContain('Returns,1,8574.46');
  });
});

// A day closed on the 14th, a card sale of it handed back on the 15th on another shift, and a cash
// sale of the 15th handed back on a later shift that day: every day reads as its shifts' drawers
// add up, and the 14th reads after the return as it was printed at its close.
describe('days whose sales are handed back later', () => {
  useHost();
  const clock = manualClock('2026-12-14T08:00:00.000Z');
  const LAGOS = 60;
  const dayOf = (key: string) => ({ from: Date.parse(`${key}T00:00:00+01:00`), to: Date.parse(`${key}T00:00:00+01:00`) + 86_400_000 });

  it('leave each earlier day, its shifts and its staff as they closed, and give the return to the later shift and day', async () => {
    const engine = await openEngineAt('later-returns.db', { clock, random: seededRandom(5) });
    const ada = { id: 'u1', name: 'Ada', role: 'owner' as const };
    const tunde = { id: 'u2', name: 'Tunde', role: 'cashier' as const };
    await putDocs(engine, 'inventory_items', {
      bread: { name: 'Bread', price: 33_333, quantity_in_stock: 50 },
      radio: { name: 'Radio', price: 750_000, quantity_in_stock: 5 },
      rice: { name: 'Rice', price: 120_000, quantity_in_stock: 50 },
    });
    const sell = (item: string, method: string) => enqueue(engine, 'sale.create', { items: [{ item_id: item, quantity: 1 }], payment: { method, reference: method === 'card' ? `C-${item}` : undefined } });
    const handBack = (sale: { payload: Record<string, unknown> }, item: string) =>
      enqueue(engine, 'sale.return', { sale_id: sale.payload.sale_id, items: [{ item_id: item, quantity: 1 }], reason: 'changed mind' });

    // The 14th: Ada's shift, a card radio, a card loaf and four cash loaves.
    engine.setOperator(ada);
    await openShift(engine, { openingCash: 0 });
    clock.advance(60_000);
    const radio = await sell('radio', 'card');
    await sell('bread', 'card');
    for (let i = 0; i < 3; i++) await sell('bread', 'cash');
    clock.advance(3_600_000);
    await closeShift(engine, { counted: 99_999 });

    const endOf = async (key: string) => {
      const day = dayOf(key);
      const f = endOfDayFigures((await loadReportData(engine, day, { read: 'sales', zone: LAGOS })).view);
      const shifts = await listShifts(engine, { from: day.from, to: day.to });
      const dayShifts = summarizeDayShifts(shifts);
      const print = endOfDayHtml(f, { shifts: dayShifts, legacy: null, storeName: 'S', dayText: key, printedAtText: 'then', zone: LAGOS });
      return { f, shifts, csv: endOfDayCsv(key, f, dayShifts), print };
    };
    const atClose = await endOf('2026-12-14');

    // The 15th: Tunde takes the radio back on his shift and sells rice for cash, which Ada takes
    // back later that day on hers.
    clock.set('2026-12-15T09:00:00.000Z');
    engine.setOperator(tunde);
    await openShift(engine, { openingCash: 0 });
    clock.advance(60_000);
    await handBack(radio, 'radio');
    const rice = await sell('rice', 'cash');
    await sell('bread', 'transfer');
    clock.advance(3_600_000);
    await closeShift(engine, { counted: 120_000 });
    clock.advance(3_600_000);
    engine.setOperator(ada);
    await openShift(engine, { openingCash: 0 });
    clock.advance(60_000);
    await handBack(rice, 'rice');
    clock.advance(60_000);
    await closeShift(engine, { counted: 0, note: 'rice back' });

    const later = await endOf('2026-12-14');
    expect(later.csv).toBe(atClose.csv);
    expect(later.print).toBe(atClose.print);
    expect(later.f.card).toEqual({ count: 2, total: 783_333, refunded: 0 });
    expect(later.f.staff.map((r) => [r.name, r.count])).toEqual([['Ada', 5]]);

    const next = await endOf('2026-12-15');
    expect(next.f.card).toEqual({ count: 0, total: 0, refunded: 750_000 });
    expect(next.f.cash).toMatchObject({ count: 1, sold: 120_000, refunded: 120_000 });
    expect(next.f.returns).toEqual({ count: 2, total: 870_000 });
    expect(next.csv).toContain('Returns made today,2,8700.00');
    // The radio's money went back by card on the 15th: the day's card row says so, on paper too.
    expect(next.csv).toContain('Card,0,0.00\r\n  given back for returns,,-7500.00\r\n');
    expect(next.print).toMatch(/given back for returns<\/td><td class="n">\u2212₦7,500</);

    // Each day's end of day, its file and its printout are its shifts' drawers added up.
    for (const { f, shifts, csv, print } of [later, next]) {
      const summaries = shifts.map((s) => s.summary!);
      const sum = (pick: (s: (typeof summaries)[number]) => number) => summaries.reduce((n, s) => n + pick(s), 0);
      expect(f.salesCount).toBe(sum((s) => s.salesCount));
      expect(f.staff.reduce((n, r) => n + r.count, 0)).toBe(f.salesCount);
      expect([f.cash.count, f.cash.sold, f.cash.refunded]).toEqual([sum((s) => s.byMethod.cash.count), sum((s) => s.byMethod.cash.total), sum((s) => s.byMethod.cash.refunded)]);
      expect([f.card.count, f.card.total, f.card.refunded]).toEqual([sum((s) => s.byMethod.card.count), sum((s) => s.byMethod.card.total), sum((s) => s.byMethod.card.refunded)]);
      expect([f.transfer.count, f.transfer.total]).toEqual([sum((s) => s.byMethod.transfer.count), sum((s) => s.byMethod.transfer.total)]);
      expect([f.returns.count, f.returns.total]).toEqual([sum((s) => s.returnsCount), sum((s) => s.returnsTotal)]);
      const naira = (k: number) => (k / 100).toFixed(2);
      expect(csv.split('\r\n')).toContain(`Card,${f.card.count},${naira(f.card.total)}`);
      const givenBack = sum((s) => s.byMethod.cash.refunded + s.byMethod.transfer.refunded + s.byMethod.card.refunded + s.byMethod.other.refunded);
      expect(f.netSales).toBe(sum((s) => s.salesTotal) - givenBack);
      expect(csv.split('\r\n')).toContain(`Sales that stayed sold,${f.salesCount},${naira(f.netSales)}`);
      expect(print).toContain(`Card (${f.card.count})</td><td class="n">${money(f.card.total)}<`);
      expect(print).toContain(`Sales (${f.salesCount})`);
    }
  });
});
