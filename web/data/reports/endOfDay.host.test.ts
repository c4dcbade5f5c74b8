// One day told by its two screens: the shift's drawer and the end of day count the same sales and
// the same discounts, and a way of paying's count and money are those of the same sales on the
// screen, in the CSV and on paper: a card sale handed back in full the same day is no card sale.
import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { enqueue } from '../queue/enqueue';
import { closeShift, openShift, shiftSummary } from '../shifts';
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
