// One day told by its two screens: the shift's drawer and the end of day count the same discounts,
// and a way of paying shows what went back beside what it took, so a card sale handed back in full
// the same day leaves the card takings what the machine settles and the counts add up.
import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { enqueue } from '../queue/enqueue';
import { closeShift, openShift, shiftSummary } from '../shifts';
import { endOfDayFigures } from './endOfDay';
import { endOfDayCsv, endOfDayHtml } from './exports';
import { loadReportData } from './load';
import { summarizeDayShifts } from './vocabulary';

describe('a day with a card sale handed back in full', () => {
  useHost();
  const clock = manualClock('2026-12-14T09:00:00.000Z');

  it('gives the shift and the end of day one discount figure, and the card what was given back', async () => {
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
    expect(f.card).toEqual({ count: 1, total: 1_126_196, refunded: 857_446 });
    expect(f.card.total - f.card.refunded).toBe(268_750);
    expect(f.cash.count + f.transfer.count + f.card.count + f.other.reduce((n, o) => n + o.count, 0)).toBe(f.salesCount);
    expect(f.salesCount).toBe(4);

    clock.advance(60_000);
    const closed = await closeShift(engine, { counted: 59_900 });
    expect(closed.summary!.discounts).toBe(100);

    const csv = endOfDayCsv('2026-12-14', f, summarizeDayShifts([closed])).split('\r\n');
    expect(csv.slice(csv.indexOf('Card,1,11261.96'), csv.indexOf('Card,1,11261.96') + 2)).toEqual(['Card,1,11261.96', '  given back for returns,,-8574.46']);
    expect(csv).toContain('Sales that stayed sold,4,4486.50');
    const html = endOfDayHtml(f, { shifts: summarizeDayShifts([closed]), legacy: null, storeName: 'S', dayText: 'Monday', printedAtText: 'now', zone: 60 });
    const at = (text: string) => html.indexOf(text);
    expect(at('Card (1)')).toBeGreaterThan(0);
    expect([at('Card (1)'), at('₦11,261.96'), at('given back for returns'), at('−₦8,574.46')]).toEqual(
      [at('Card (1)'), at('₦11,261.96'), at('given back for returns'), at('−₦8,574.46')].sort((a, b) => a - b),
    );
  });
});
