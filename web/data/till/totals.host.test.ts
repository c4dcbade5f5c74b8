import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import { lineDiscount, type CartLine } from '../money/cart';
import { enqueue } from '../queue/enqueue';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { setLocalTaxConfig, taxConfig } from '../tax/store';
import { tillPromotions, tillTotals } from './totals';
import '../planners/sale';

const clock = manualClock('2025-03-10T10:00:00.000Z');

// What the till charges must be what the planner records, promotions and tax included.
describe('till totals against the recorded sale', () => {
  useHost();
  let engine: LocalEngine;

  beforeAll(async () => {
    engine = await openEngineAt('till-totals.db', { clock, random: seededRandom(5) });
    engine.setOperator({ id: 'u1', name: 'Ada', role: 'owner' });
    await putDocs(engine, 'inventory_items', {
      p1: { name: 'Bread', price: 1505, quantity_in_stock: 50, tax_group_id: 'std' },
      p2: { name: 'Milk', price: 733, quantity_in_stock: 50 },
      p3: { name: 'Jam', price: 999, quantity_in_stock: 50, tax_group_id: 'std' },
    });
    await setLocalTaxConfig(engine, {
      taxes: [{ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750 }],
      groups: [{ id: 'std', name: 'Standard', treatment: 'taxable', tax_ids: ['vat'] }],
      default_group_id: null,
      prices_include_tax: false,
    } as never);
  });

  const cart = (): CartLine[] => [
    { item: { id: 'p1', name: 'Bread', price: 15.05, tax_group_id: 'std', quantity_in_stock: 50 }, quantity: 3 },
    { item: { id: 'p2', name: 'Milk', price: 7.33, quantity_in_stock: 50 }, quantity: 2 },
    { item: { id: 'p3', name: 'Jam', price: 9.99, tax_group_id: 'std', quantity_in_stock: 50 }, quantity: 1 },
  ];

  it.each([
    ['no promotions known', false, { mode: 'percent' as const, value: 12.5 }],
    ['promotions and a percent discount', true, { mode: 'percent' as const, value: 12.5 }],
    ['promotions and an amount discount', true, { mode: 'amount' as const, value: 20 }],
    ['promotions alone', true, null],
  ])('%s', async (_n, known, discount) => {
    await engine.setMeta('snapshot_collections', JSON.stringify(known ? ['inventory_items', 'discounts'] : []));
    await putDocs(engine, 'discounts', {
      d1: { name: 'Bread week', value: 7, type: 'percentage', item_ids: ['p1'] },
      d2: { name: 'Milk off', value: 1.5, type: 'fixed', item_ids: ['p2'] },
    });
    const promos = await tillPromotions(engine);
    expect(promos.length).toBe(known ? 2 : 0);
    const lines = cart();
    const t = tillTotals(await taxConfig(engine), lines, discount, promos, clock.now());
    const cmd = await enqueue(engine, 'sale.create', {
      items: lines.map((l, i) => ({ item_id: l.item.id, quantity: l.quantity, ...(lineDiscount(t.lineDiscountsKobo[i]) ? { discount: lineDiscount(t.lineDiscountsKobo[i]) } : {}) })),
      payment: { method: 'cash', amount: t.payableKobo },
    });
    const sale = (await engine.getSale(cmd.payload.sale_id))!;
    expect(sale.total).toBe(t.payableKobo);
    expect(sale.total_discount).toBe(t.discountKobo + t.promotionKobo);
    expect(sale.change).toBe(0);
  });
});
