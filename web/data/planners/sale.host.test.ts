import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import type { ChangeEvent, Doc } from '../engine/types';
import { commandFromRow, enqueue } from '../queue/enqueue';
import { PlanError } from '../engine/errors';
import { deviceRef, receiptRef } from '../queue/refs';
import type { CommandType } from '../engine/commands';
import { commandsWith, openEngineAt, putDocs, tableCounts } from '../../test/support/engine';
import { setLocalTaxConfig } from '../tax/store';
import { failure } from '../../test/support/failure';

const clock = manualClock('2025-03-10T10:00:00.000Z');
const cashier = { id: 'u1', name: 'Ada', role: 'cashier' as const };

async function refusal(p: Promise<unknown>): Promise<PlanError> {
  const e = await failure(p);
  expect(e).toBeInstanceOf(PlanError);
  return e as PlanError;
}

const products: Record<string, Doc> = {
  p1: { name: 'Bread', price: 1500, quantity_in_stock: 10, SKU: 'BRD', cost_price: 900 },
  p2: { name: 'Milk', price: 700, quantity_in_stock: 5, barcode_ref: '6001' },
  p3: {
    name: 'Shirt',
    price: 5000,
    quantity_in_stock: 7,
    variant_combinations: [
      { sku: 'SH-S', combination: { size: 'S' }, price: 4500, quantity_in_stock: 3, barcode_ref: '7001' },
      { sku: 'SH-M', combination: { size: 'M' }, quantity_in_stock: 4 },
    ],
  },
  p4: { name: 'Juice', price: 3000, quantity_in_stock: 9, tax_group_id: 'std' },
};

describe('sale planners', () => {
  useHost();
  let engine: LocalEngine;
  const events: ChangeEvent[] = [];

  beforeAll(async () => {
    // A command whose second effect the database refuses, for the roll-back check below.
    const commands = commandsWith({
      'test.broken': (payload) => ({
        payload,
        effects: [
          { op: 'inc', collection: 'inventory_items', id: 'p1', field: 'quantity_in_stock', by: -1 },
          { op: 'create', collection: null as unknown as string, id: 'x', data: {} },
        ],
      }),
    });
    engine = await openEngineAt('sales.db', { clock, random: seededRandom(3), commands });
    engine.setOperator(cashier);
    await putDocs(engine, 'inventory_items', products);
    engine.subscribe((e) => events.push(e));
  });

  it('makes receipt references from the device id', () => {
    expect(deviceRef('ab-12cd')).toBe('DAB12');
    expect(receiptRef(deviceRef('ab-12cd'), 57)).toBe('DAB12-57');
    expect(deviceRef('x')).toBe('DX');
  });

  it('rings up a cash sale with change, stock and a receipt reference', async () => {
    events.length = 0;
    const rec = await enqueue(engine, 'sale.create', {
      items: [
        { item_id: 'p1', quantity: 2 },
        { barcode: '6001', quantity: 1 },
      ],
      payment: { method: 'cash', amount: 5000 },
      shift_id: 'made-up',
    });
    expect(rec).toMatchObject({ seq: 1, type: 'sale.create', status: 'pending', attempts: 0, operator: cashier });
    expect(rec.commandId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(rec.payload.shift_id).toBeUndefined();
    const [row] = await engine.driver.all('SELECT * FROM commands WHERE seq = 1');
    expect(commandFromRow(row)).toEqual(rec);
    expect(rec.payload.items).toEqual([
      { item_id: 'p1', quantity: 2, unit_price: 1500 },
      { item_id: 'p2', quantity: 1, unit_price: 700 },
    ]);
    const sale = (await engine.getSale(rec.payload.sale_id))!;
    expect(sale).toMatchObject({
      subtotal: 3700,
      total_discount: 0,
      total: 3700,
      change: 1300,
      status: 'completed',
      source: 'pos',
      reference: 'DAB12-1',
      local_ref: 'DAB12-1',
      operator: cashier,
      customer_info: null,
      created_at: '2025-03-10T10:00:00.000Z',
      _local: true,
    });
    expect(sale).not.toHaveProperty('payment_unverified');
    expect(sale).not.toHaveProperty('tax_value');
    expect(sale.items[0]).toEqual({ item_id: 'p1', name: 'Bread', sku: 'BRD', quantity: 2, price: 1500, discount: null, subtotal: 3000, cost_price: 900 });

    const effects = await engine.driver.all<{ effect: string }>('SELECT effect FROM effects WHERE seq = 1 ORDER BY idx');
    expect(effects.map((e) => JSON.parse(e.effect))).toMatchObject([
      { op: 'inc', id: 'p1', by: -2 },
      { op: 'inc', id: 'p2', by: -1 },
      { op: 'create', collection: 'sales' },
    ]);
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(8);
    expect(await engine.driver.all('SELECT collection, id, ref FROM local_refs')).toEqual([
      { collection: 'sales', id: rec.payload.sale_id, ref: 'DAB12-1' },
    ]);
    expect(events).toEqual([{ collections: ['inventory_items', 'sales'], commands: true, inbox: false }]);
  });

  it('marks a card sale unverified until its payment is confirmed', async () => {
    const rec = await enqueue(engine, 'sale.create', {
      items: [{ name: 'Milk', quantity: 1 }],
      payment: { method: 'card', amount: 9999 },
    });
    const id = rec.payload.sale_id;
    expect(await engine.getSale(id)).toMatchObject({ payment_unverified: true, change: 0, reference: `DAB12-${rec.seq}` });
    clock.advance(60_000);
    await enqueue(engine, 'sale.confirm_payment', { sale_id: id, extra: 1 });
    expect(await engine.getSale(id)).toMatchObject({
      payment_unverified: false,
      payment_confirmed_at: '2025-03-10T10:01:00.000Z',
      payment_confirmed_by: cashier,
    });
    expect((await refusal(enqueue(engine, 'sale.confirm_payment', { sale_id: id }))).code).toBe('already_confirmed');
  });

  it.each<[string, string, Doc, string, string]>([
    ['sale.create', 'no items', { items: [] }, 'empty_sale', 'A sale needs at least one item.'],
    ['sale.create', 'a fractional quantity', { items: [{ item_id: 'p1', quantity: 1.5 }] }, 'bad_quantity', 'Item quantity must be a positive whole number.'],
    ['sale.create', 'an unknown item', { items: [{ name: 'Caviar', quantity: 1 }] }, 'item_not_found', 'Item not found: Caviar'],
    ['sale.create', 'no variant', { items: [{ item_id: 'p3', quantity: 1 }] }, 'variant_required', 'Choose a variant for this item.'],
    ['sale.create', 'an unknown variant', { items: [{ item_id: 'p3', sku: 'SH-XL', quantity: 1 }] }, 'variant_not_found', 'Variant not found: SH-XL'],
    ['sale.confirm_payment', 'no sale id', {}, 'missing_id', 'sale_id is required.'],
    ['sale.confirm_payment', 'an unknown sale', { sale_id: 'nope' }, 'sale_not_found', 'That sale is not on this computer.'],
    ['sale.void', 'an unknown type', {}, 'unknown_type', 'Unknown command type: sale.void'],
  ])('%s refuses %s and changes nothing', async (type, _what, payload, code, message) => {
    const before = await tableCounts(engine);
    const docs = await engine.driver.all('SELECT collection, id, data FROM docs ORDER BY collection, id');
    events.length = 0;
    const err = await refusal(enqueue(engine, type as CommandType, payload));
    expect({ code: err.code, message: err.message, name: err.name }).toEqual({ code, message, name: 'PlanError' });
    expect(await tableCounts(engine)).toEqual(before);
    expect(await engine.driver.all('SELECT collection, id, data FROM docs ORDER BY collection, id')).toEqual(docs);
    expect(events).toEqual([]);
  });

  it('sells variants by sku or barcode at their own price', async () => {
    const rec = await enqueue(engine, 'sale.create', {
      items: [
        { barcode: '7001', quantity: 1 },
        { sku: 'SH-M', quantity: 2 },
      ],
    });
    const sale = (await engine.getSale(rec.payload.sale_id))!;
    expect(sale.items.map((l: Doc) => [l.sku, l.price, l.variant, l.name])).toEqual([
      ['SH-S', 4500, { size: 'S' }, 'Shirt'],
      ['SH-M', 5000, { size: 'M' }, 'Shirt'],
    ]);
    expect(rec.payload.items.map((i: Doc) => i.sku)).toEqual(['SH-S', 'SH-M']);
    const shirt = (await engine.getDoc('inventory_items', 'p3'))!;
    expect(shirt.quantity_in_stock).toBe(4);
    expect(shirt.variant_combinations.map((v: Doc) => v.quantity_in_stock)).toEqual([2, 2]);
  });

  it('caps a manual discount at the line and combines it with a promotion', async () => {
    const capped = await enqueue(engine, 'sale.create', {
      items: [{ item_id: 'p1', quantity: 1, discount: { type: 'manual', amount: 2000 } }],
    });
    const s1 = (await engine.getSale(capped.payload.sale_id))!;
    expect(s1.items[0].discount).toEqual({ discount_id: null, name: 'Discount at the till', type: 'manual', value: 1500, amount: 1500 });
    expect(s1).toMatchObject({ subtotal: 0, total_discount: 1500, total: 0 });
    expect(capped.payload.items[0].discount).toMatchObject({ amount: 1500 });

    await engine.setMeta('snapshot_collections', JSON.stringify(['inventory_items', 'discounts']));
    await putDocs(engine, 'discounts', {
      d0: { name: 'Old', value: 50, type: 'percentage', item_ids: ['p1'], expiry_date: '2025-01-01T00:00:00Z' },
      d1: { name: 'Summer', value: 10, type: 'percentage', item_ids: ['p1'], start_date: '2025-03-01T00:00:00Z' },
      d2: { value: 99999, item_ids: ['p2'] },
    });
    const combined = await enqueue(engine, 'sale.create', {
      items: [
        { item_id: 'p1', quantity: 1, discount: { type: 'manual', amount: 500 } },
        { item_id: 'p2', quantity: 1 },
      ],
    });
    const s2 = (await engine.getSale(combined.payload.sale_id))!;
    expect(s2.items[0].discount).toEqual({ discount_id: 'd1', name: 'Summer + Discount at the till', type: 'manual', value: 10, amount: 650 });
    // A fixed promotion bigger than the line takes the line to zero, never below.
    expect(s2.items[1].discount).toEqual({ discount_id: 'd2', name: null, type: 'fixed', value: 99999, amount: 700 });
    expect(s2).toMatchObject({ subtotal: 850, total_discount: 1350, total: 850 });
    // Known promotions are sent with every line, even lines without one.
    expect(combined.payload.items[1].discount).toMatchObject({ discount_id: 'd2' });
    await engine.setMeta('snapshot_collections', '[]');
  });

  it('adds tax on top, records it and refunds it share by share', async () => {
    await setLocalTaxConfig(engine, {
      taxes: [{ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750 }],
      groups: [{ id: 'std', name: 'Standard', treatment: 'taxable', tax_ids: ['vat'] }],
      default_group_id: null,
      prices_include_tax: false,
    });
    const rec = await enqueue(engine, 'sale.create', { items: [{ item_id: 'p4', quantity: 3 }], payment: { method: 'cash', amount: 10000 } });
    const id = rec.payload.sale_id;
    const sale = (await engine.getSale(id))!;
    expect(sale).toMatchObject({ subtotal: 9000, total: 9675, tax_value: 675, change: 325 });
    expect(sale.items[0]).toMatchObject({ subtotal: 9000, total: 9675, tax: { group_id: 'std', lines: [{ tax_id: 'vat', amount_kobo: 675 }] } });
    expect(rec.payload.tax_total_kobo).toBe(675);

    for (const [n, total, tax] of [
      [1, 3225, 225],
      [1, 3225, 225],
      [1, 3225, 225],
    ]) {
      await enqueue(engine, 'sale.return', { sale_id: id, items: [{ item_id: 'p4', quantity: n }], reason: 'spoilt' });
      const after = (await engine.getSale(id))!;
      const last = after.returns[after.returns.length - 1];
      expect([last.total, last.tax_total]).toEqual([total, tax]);
    }
    const done = (await engine.getSale(id))!;
    expect(done).toMatchObject({ status: 'refunded', returned_total: 9675, returned_items: [{ item_id: 'p4', sku: '', quantity: 3 }] });
    expect(done.returns.reduce((s: number, r: Doc) => s + r.tax_total, 0)).toBe(675);
    await engine.write((tx) => engine.txWriteDoc(tx, 'docs', 'tax_config', 'local', null));
  });

  it('takes goods back in parts, and books no money for goods not on the sale', async () => {
    await putDocs(engine, 'inventory_items', { p5: { name: 'Oil', price: 1000, quantity_in_stock: 10 } });
    const sold = await enqueue(engine, 'sale.create', { items: [{ item_id: 'p5', quantity: 3 }], payment: { method: 'cash', amount: 3000 } });
    const id = sold.payload.sale_id;
    clock.advance(1000);
    const first = await enqueue(engine, 'sale.return', {
      sale_id: id,
      items: [{ item_id: 'p5', quantity: 1, sku: 'junk', barcode: 'x' }],
      reason: 'leaking',
    });
    expect(first.payload.items).toEqual([{ item_id: 'p5', quantity: 1 }]);
    let sale = (await engine.getSale(id))!;
    expect(sale).toMatchObject({ status: 'refunded', returned_total: 1000 });
    expect(sale.returns).toEqual([
      { at: '2025-03-10T10:01:01.000Z', by: cashier, total: 1000, items: [{ item_id: 'p5', sku: '', quantity: 1 }] },
    ]);
    await enqueue(engine, 'sale.return', { sale_id: id, items: [{ item_id: 'p5', quantity: 2 }, { item_id: 'p2', quantity: 1 }] });
    sale = (await engine.getSale(id))!;
    expect(sale.returned_total).toBe(3000);
    expect(sale.returns[1].total).toBe(2000);
    expect(sale.returned_items).toEqual([{ item_id: 'p5', sku: '', quantity: 3 }]);
    expect((await engine.getDoc('inventory_items', 'p5'))!.quantity_in_stock).toBe(10);
    const movements = await engine.driver.all<Doc>(
      "SELECT item_id, delta, kind, reason, reference, ref_collection, ref_id FROM stock_movements WHERE kind = 'return' AND item_id = 'p5' ORDER BY id",
    );
    expect(movements[0]).toEqual({ item_id: 'p5', delta: 1, kind: 'return', reason: 'leaking', reference: `DAB12-${sold.seq}`, ref_collection: 'sales', ref_id: id });
  });

  it('rolls back everything when the database fails half way', async () => {
    const before = await tableCounts(engine);
    const stock = (await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock;
    await expect(enqueue(engine, 'test.broken' as CommandType, {})).rejects.toMatch(/NOT NULL/i);
    expect(await tableCounts(engine)).toEqual(before);
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(stock);
    // The queue carries on with the next number.
    const next = await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }] });
    expect(next.seq).toBe(before.device_seq + 1);
  });

  it('keeps commands dense and ordered when enqueued together', async () => {
    const start = Number(await engine.getMeta('device_seq'));
    const recs = await Promise.all(
      [1, 2, 3].map(() => enqueue(engine, 'sale.create', { items: [{ item_id: 'p2', quantity: 1 }] }, { operator: null })),
    );
    expect(recs.map((r) => r.seq)).toEqual([start + 1, start + 2, start + 3]);
    const sale = (await engine.getSale(recs[0].payload.sale_id))!;
    expect(sale).not.toHaveProperty('operator');
    expect(recs[0].operator).toBeNull();
  });
});
