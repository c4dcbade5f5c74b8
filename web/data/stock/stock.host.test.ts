import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import type { Doc, Effect } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import { PlanError } from '../engine/errors';
import { openEngineAt, putDocs, tableCounts } from '../../test/support/engine';
import { stockMovementsFor, type MovementContext } from './movements';
import {
  correctStock,
  listCategories,
  listStockMovements,
  MOVEMENTS,
  newCustomers,
  queryCustomers,
  queryInventory,
  stockMovementOperators,
  stockMovementTotals,
} from './queries';
import { failure } from '../../test/support/failure';

const ctx = (type: string, payload: Doc = {}): MovementContext => ({ type, payload, receiptRef: 'DAB12-9', returnedSale: null });
const variant = (sku: string, q: number) => ({ sku, quantity_in_stock: q });

describe('stockMovementsFor', () => {
  const shirt = { name: 'Shirt', quantity_in_stock: 5, variant_combinations: [variant('S', 3), variant('M', 2)] };

  it.each<[string, MovementContext, Effect, Doc | null, Doc | null, object[]]>([
    [
      'a variant sale',
      ctx('sale.create', { sale_id: 's1' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -2, variant_sku: 'M' },
      shirt,
      { ...shirt, quantity_in_stock: 3, variant_combinations: [variant('S', 3), variant('M', 0)] },
      [{ itemId: 'p', sku: 'M', itemName: 'Shirt', delta: -2, quantityAfter: 0, kind: 'sale', reference: 'DAB12-9', refCollection: 'sales', refId: 's1', reason: null }],
    ],
    [
      'an inc of a variant that is gone',
      ctx('sale.create'),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -2, variant_sku: 'XL' },
      shirt,
      shirt,
      [],
    ],
    [
      'an inc of another field',
      ctx('inventory.update'),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'views', by: 1 },
      shirt,
      shirt,
      [],
    ],
    [
      'a create with variants: stock 0 records nothing',
      ctx('inventory.create'),
      { op: 'create', collection: 'inventory_items', id: 'p', data: {} },
      null,
      { name: 'Shirt', quantity_in_stock: 3, variant_combinations: [variant('S', 3), variant('M', 0)] },
      [{ sku: 'S', delta: 3, quantityAfter: 3, kind: 'initial' }],
    ],
    [
      'a create with a stated figure and variants at 0: the figure is the starting stock',
      ctx('inventory.create'),
      { op: 'create', collection: 'inventory_items', id: 'p', data: {} },
      null,
      { name: 'Cap', quantity_in_stock: 10, variant_combinations: [variant('S', 0), variant('M', 0)] },
      [{ sku: null, delta: 10, quantityAfter: 10, kind: 'initial' }],
    ],
    [
      'a variant stocked while the product holds a stated figure: the figure leaves by its own line',
      ctx('inventory.adjust_stock', { sku: 'S' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: 3, variant_sku: 'S' },
      { name: 'Cap', quantity_in_stock: 10, variant_combinations: [variant('S', 0), variant('M', 0)] },
      { name: 'Cap', quantity_in_stock: 3, variant_combinations: [variant('S', 3), variant('M', 0)] },
      [
        { sku: null, delta: -10, quantityAfter: 0, kind: 'correction', reason: 'correction: now counted per variant' },
        { sku: 'S', delta: 3, quantityAfter: 3, kind: 'restock', reason: null },
      ],
    ],
    [
      // Stored before the rule held: 10 stated, then 3 added to S on top of it.
      'a product whose figure stayed on top of its variants: their next move takes it off',
      ctx('sale.create', { sale_id: 's1' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -1, variant_sku: 'S' },
      { name: 'Cap', quantity_in_stock: 13, variant_combinations: [variant('S', 3), variant('M', 0)] },
      { name: 'Cap', quantity_in_stock: 2, variant_combinations: [variant('S', 2), variant('M', 0)] },
      [
        { sku: null, delta: -10, quantityAfter: 3, kind: 'correction', reason: 'correction: now counted per variant', refId: 's1' },
        { sku: 'S', delta: -1, quantityAfter: 2, kind: 'sale' },
      ],
    ],
    [
      // No variant holds stock, so the product is still counted as a whole: nothing gives way.
      'a variant sold below 0 while none holds stock: only its own line',
      ctx('sale.create', { sale_id: 's1' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -1, variant_sku: 'S' },
      { name: 'Cap', quantity_in_stock: 10, variant_combinations: [variant('S', 0), variant('M', 0)] },
      { name: 'Cap', quantity_in_stock: 9, variant_combinations: [variant('S', -1), variant('M', 0)] },
      [{ sku: 'S', delta: -1, quantityAfter: -1, kind: 'sale' }],
    ],
    [
      'an edit without variants',
      ctx('inventory.update'),
      { op: 'merge', collection: 'inventory_items', id: 'p', fields: {} },
      { name: 'Rice', quantity_in_stock: 5 },
      { name: 'Rice', quantity_in_stock: 8 },
      [{ sku: null, delta: 3, quantityAfter: 8, kind: 'edit' }],
    ],
    [
      'an edit that removes a variant and adds one',
      ctx('inventory.update'),
      { op: 'merge', collection: 'inventory_items', id: 'p', fields: {} },
      { name: 'Shirt', quantity_in_stock: 7, variant_combinations: [variant('S', 3), variant('M', 4)] },
      { name: 'Shirt', quantity_in_stock: 4, variant_combinations: [variant('S', 3), variant('L', 1)] },
      [
        { sku: 'L', delta: 1, quantityAfter: 1, kind: 'edit' },
        { sku: 'M', delta: -4, quantityAfter: 0, kind: 'edit' },
      ],
    ],
    [
      'a correction',
      ctx('inventory.adjust_stock', { reason: '  Correction: damaged - dropped ' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -3 },
      { name: 'Rice', quantity_in_stock: 10 },
      { name: 'Rice', quantity_in_stock: 7 },
      [{ delta: -3, quantityAfter: 7, kind: 'correction', reason: 'Correction: damaged - dropped' }],
    ],
    [
      'an adjustment down and up',
      ctx('inventory.adjust_stock', { reason: 'x'.repeat(90) }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: -1 },
      { quantity_in_stock: 1 },
      { quantity_in_stock: 0 },
      [{ kind: 'removal', reason: 'x'.repeat(80), itemName: '' }],
    ],
    [
      'a delete',
      ctx('inventory.delete'),
      { op: 'delete', collection: 'inventory_items', id: 'p' },
      shirt,
      null,
      [],
    ],
    [
      'another collection',
      ctx('sale.create'),
      { op: 'create', collection: 'sales', id: 's', data: {} },
      null,
      { quantity_in_stock: 4 },
      [],
    ],
  ])('%s', (_name, c, effect, before, after, want) => {
    const got = stockMovementsFor(c, effect, before, after);
    expect(got).toHaveLength(want.length);
    want.forEach((w, i) => expect(got[i]).toMatchObject(w));
  });

  it('names the returned sale and books restocks for other commands', () => {
    const ret = stockMovementsFor(
      { ...ctx('sale.return', { sale_id: 's1', reason: 'torn' }), returnedSale: { reference: 'SRV-1', local_ref: 'DAB12-3' } },
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: 1 },
      { quantity_in_stock: 0 },
      { quantity_in_stock: 1 },
    );
    expect(ret[0]).toMatchObject({ kind: 'return', reason: 'torn', reference: 'DAB12-3', refCollection: 'sales', refId: 's1' });
    const order = stockMovementsFor(
      ctx('order.update_status', { order_id: 'o1' }),
      { op: 'inc', collection: 'inventory_items', id: 'p', field: 'quantity_in_stock', by: 2 },
      { quantity_in_stock: 0 },
      { quantity_in_stock: 2 },
    );
    expect(order[0]).toMatchObject({ kind: 'restock', refCollection: null });
  });
});

describe('stock history, correction and lists', () => {
  useHost();
  const clock = manualClock('2025-05-01T12:00:00.000Z');
  let engine: LocalEngine;

  async function refusal(start: () => Promise<unknown>) {
    const before = await tableCounts(engine);
    const e = await failure(start());
    expect(e).toBeInstanceOf(PlanError);
    expect(await tableCounts(engine)).toEqual(before);
    return { code: (e as PlanError).code, message: (e as PlanError).message };
  }

  beforeAll(async () => {
    engine = await openEngineAt('stock.db', { clock, random: seededRandom(8) });
    engine.setOperator({ id: 'u1', name: 'Ada' });
    await putDocs(engine, 'inventory_items', {
      rice: { name: 'Rice', SKU: 'R_1', price: 500, quantity_in_stock: 10, reorder_point: 12, category_id: 'c1' },
      shirt: { name: 'shirt', SKU: 'SH', price: 3000, quantity_in_stock: 6, variant_combinations: [variant('S', 2), variant('M', 4)] },
      beans: { name: 'Beans', SKU: 'B1', barcode_ref: 'X_9', price: 800, quantity_in_stock: 40, reorder_point: 5, category_id: 'c1', updated_at: '2025-04-01T00:00:00Z' },
      oil: { name: 'Oil', SKU: 'O1', price: 100 },
    });
  });

  it('records a variant sale and a correction as movements', async () => {
    const sale = await enqueue(engine, 'sale.create', { items: [{ item_id: 'shirt', sku: 'M', quantity: 2 }] });
    clock.advance(1000);
    const rec = await correctStock(engine, { itemId: 'rice', counted: 7, reason: 'damaged', note: ' dropped ' });
    expect(rec.type).toBe('inventory.adjust_stock');
    expect(rec.payload).toEqual({ item_id: 'rice', quantity: -3, reason: 'correction: damaged - dropped' });
    expect((await engine.getDoc('inventory_items', 'rice'))!.quantity_in_stock).toBe(7);

    const { items } = await listStockMovements(engine);
    expect(items.map((m) => [m.kind, m.itemId, m.sku, m.delta, m.quantityAfter, m.reason, m.reference])).toEqual([
      ['correction', 'rice', null, -3, 7, 'correction: damaged - dropped', null],
      ['sale', 'shirt', 'M', -2, 2, null, `DAB12-${sale.seq}`],
    ]);
    expect(items[0]).toMatchObject({ source: 'device', operator: { id: 'u1', name: 'Ada' }, waiting: true, at: '2025-05-01T12:00:01.000Z', id: expect.stringMatching(/^L\d{12}$/) });
  });

  it('refuses corrections that do not change anything or name nothing', async () => {
    const cases: [Parameters<typeof correctStock>[1], string, string][] = [
      [{ itemId: 'rice', counted: -1, reason: 'damaged' }, 'bad_count', 'Enter the counted quantity as a whole number, zero or more.'],
      [{ itemId: 'rice', counted: 1, reason: 'stolen' }, 'bad_reason', 'Choose a reason: damaged, counted, expired or other.'],
      [{ itemId: 'ghost', counted: 1, reason: 'other' }, 'item_not_found', 'Product not found on this computer.'],
      [{ itemId: 'shirt', counted: 1, reason: 'other' }, 'variant_required', 'Choose which variant you counted.'],
      [{ itemId: 'shirt', sku: 'XL', counted: 1, reason: 'other' }, 'variant_not_found', 'Variant not found: XL'],
      [{ itemId: 'rice', counted: 7, reason: 'counted' }, 'no_change', 'That is the quantity already recorded, so there is nothing to correct.'],
    ];
    for (const [args, code, message] of cases) expect(await refusal(() => correctStock(engine, args))).toEqual({ code, message });
    const v = await correctStock(engine, { itemId: 'shirt', sku: 'S', counted: 5, reason: 'counted' });
    expect(v.payload).toMatchObject({ sku: 'S', quantity: 3, reason: 'correction: counted' });
  });

  it('merges server transactions without repeating device rows, and pages through ties', async () => {
    const [cmd] = await engine.driver.all<{ command_id: string }>("SELECT command_id FROM commands WHERE type = 'inventory.adjust_stock' ORDER BY seq LIMIT 1");
    await putDocs(engine, 'inventory_transactions', {
      dup: { inventory_item_id: 'rice', quantity: -3, transaction_type: 'adjustment', command_id: cmd.command_id, transaction_date: '2025-05-01T12:00:01Z' },
      t1: { inventory_item_id: 'beans', quantity: 4, transaction_type: 'sale', sale_id: 'srv-s', actor: 'Chidi', reason: 'sale', transaction_date: '2025-05-01T12:00:01Z' },
      t2: { inventory_item_id: 'beans', quantity: 10, transaction_type: 'new stock', transaction_date: '2025-04-01T09:00:00Z' },
      t3: { inventory_item_id: 'beans', quantity: -1, transaction_type: 'adjustment', reason: 'Correction: lost', actor: { name: 'Dayo' }, transaction_date: '2025-04-02T09:00:00Z' },
      t4: { inventory_item_id: 'beans', quantity: -2, transaction_type: 'adjustment', reason: 'spilt', transaction_date: '2025-04-03T09:00:00Z' },
    });
    const all = (await listStockMovements(engine, { limit: 500 })).items;
    expect(all.filter((m) => m.source === 'server').map((m) => [m.id, m.kind, m.delta, m.reason, m.operator?.name ?? null])).toEqual([
      ['St1', 'sale', -4, null, 'Chidi'],
      ['St4', 'removal', -2, 'spilt', null],
      ['St3', 'correction', -1, 'Correction: lost', 'Dayo'],
      ['St2', 'initial', 10, null, null],
    ]);
    expect(all.find((m) => m.id === 'St1')).toMatchObject({ refCollection: 'sales', refId: 'srv-s', operator: { id: '', name: 'Chidi' }, waiting: false, quantityAfter: null });

    const walked: string[] = [];
    let cursor: string | null = null;
    do {
      const page: Awaited<ReturnType<typeof listStockMovements>> = await listStockMovements(engine, { limit: 1, before: cursor });
      walked.push(...page.items.map((m) => m.id));
      cursor = page.next;
    } while (cursor);
    expect(walked).toEqual(all.map((m) => m.id));
    expect(new Set(walked).size).toBe(walked.length);

    expect((await listStockMovements(engine, { before: '2025-04-02T12:00:00Z' })).items.map((m) => m.id)).toEqual(['St3', 'St2']);
    expect((await listStockMovements(engine, { itemId: 'beans', kinds: ['removal', 'initial'] })).items.map((m) => m.id)).toEqual(['St4', 'St2']);
    expect((await listStockMovements(engine, { operator: 'Chidi' })).items.map((m) => m.id)).toEqual(['St1']);
    await expect(listStockMovements(engine, { before: 'abc|L1' })).rejects.toThrow('Invalid `before` cursor.');
    await expect(listStockMovements(engine, { before: 'not a date' })).rejects.toThrow('Invalid `before` cursor.');

    expect(await stockMovementOperators(engine)).toEqual(['Ada', 'Chidi', 'Dayo']);
    expect(await stockMovementOperators(engine, 'rice')).toEqual(['Ada']);
    const totals = await stockMovementTotals(engine, { from: '2025-04-01T00:00:00Z', to: '2025-04-30T00:00:00Z' });
    expect(totals).toEqual([
      { kind: 'correction', reason: 'Correction: lost', count: 1, unitsIn: 0, unitsOut: 1 },
      { kind: 'initial', reason: null, count: 1, unitsIn: 10, unitsOut: 0 },
      { kind: 'removal', reason: 'spilt', count: 1, unitsIn: 0, unitsOut: 2 },
    ]);
  });

  // The lines one command left on this computer and in the cloud, when the two did not see the
  // product the same: the cloud's stand for the command wherever this computer worked a line out
  // from its own view, and each line is listed once.
  it("lists the cloud's lines of a command where this computer's view gave different ones", async () => {
    const line = (command: string, sku: string | null, delta: number, kind: string, reason: string | null = null) =>
      engine.driver.run(
        "INSERT INTO stock_movements (command_id, item_id, sku, item_name, delta, quantity_after, kind, reason, at, at_ms) VALUES (?, 'cap', ?, 'Cap', ?, 0, ?, ?, '2025-06-01T09:00:00Z', 1748768400000)",
        [command, sku, delta, kind, reason],
      );
    const givesWay = 'correction: now counted per variant';
    // Made here and in the cloud alike.
    await line('made', null, 10, 'initial');
    // 2 S added here, where the figure gave way; in the cloud another till's command had done so.
    await line('added', null, -10, 'correction', givesWay);
    await line('added', 'CAP-S', 2, 'restock');
    // An edit worked out against an older figure here.
    await line('edited', null, 3, 'edit');
    // Not sent yet: the cloud has no lines of it.
    await line('waiting', null, -10, 'correction', givesWay);
    await line('waiting', 'CAP-M', 1, 'restock');
    const at = '2025-06-01T09:00:00Z';
    await putDocs(engine, 'inventory_transactions', {
      cMade: { inventory_item_id: 'cap', quantity: 10, transaction_type: 'new stock', command_id: 'made', transaction_date: at },
      cAdded: { inventory_item_id: 'cap', sku: 'CAP-S', quantity: 2, transaction_type: 'adjustment', command_id: 'added', transaction_date: at },
      cEdited: { inventory_item_id: 'cap', quantity: 1, transaction_type: 'adjustment', reason: 'edit', command_id: 'edited', transaction_date: at },
    });
    const listed = (await listStockMovements(engine, { itemId: 'cap', limit: 500 })).items;
    expect(listed.map((m) => [m.commandId, m.source, m.sku, m.delta]).sort()).toEqual(
      [
        ['added', 'device', 'CAP-S', 2],
        ['edited', 'server', null, 1],
        ['made', 'device', null, 10],
        ['waiting', 'device', 'CAP-M', 1],
        ['waiting', 'device', null, -10],
      ].sort(),
    );
    // Each such line looks the command up by its index, not through all of the product's lines.
    const plan = await engine.driver.all<{ detail: string }>(`EXPLAIN QUERY PLAN WITH ${MOVEMENTS} SELECT * FROM movements WHERE item_id = ?`, ['cap']);
    const lookups = plan.map((p) => p.detail).filter((d) => / d2 /.test(d));
    expect(lookups.length).toBeGreaterThan(0);
    for (const d of lookups) expect(d).toMatch(/USING INDEX docs_invtx_command/);
  });

  it('lists products by search, category, low stock and sort', async () => {
    const ids = async (q: Parameters<typeof queryInventory>[1]) => {
      const r = await queryInventory(engine, q);
      return [r.items.map((i) => i.id), r.total];
    };
    expect(await ids({})).toEqual([['beans', 'oil', 'rice', 'shirt'], 4]);
    expect(await ids({ search: '_' })).toEqual([['beans', 'rice'], 2]);
    expect(await ids({ search: ' SH ' })).toEqual([['shirt'], 1]);
    expect(await ids({ search: 'zzz' })).toEqual([[], 0]);
    expect(await ids({ search: 'i', limit: 1, offset: 5 })).toEqual([[], 3]);
    expect(await ids({ categoryId: 'c1', lowStock: true })).toEqual([['rice'], 1]);
    expect(await ids({ sort: 'price', dir: 'desc' })).toEqual([['shirt', 'beans', 'rice', 'oil'], 4]);
    // rice and shirt both hold 7 by now: the tie goes by id.
    expect(await ids({ sort: 'stock', limit: 2, offset: 1 })).toEqual([['rice', 'shirt'], 4]);
    expect(await ids({ sort: 'updated', dir: 'desc' })).toEqual([['beans', 'shirt', 'rice', 'oil'], 4]);
    await expect(queryInventory(engine, { sort: 'id; DROP TABLE docs' })).rejects.toThrow('Unknown inventory sort: id; DROP TABLE docs');
  });

  it('lists customers, categories and new customers', async () => {
    await putDocs(engine, 'customers', {
      c1: { name: 'bisi', phone_no: '0803', created_at: '2025-04-10T10:00:00Z' },
      c2: { name: 'Ade', email: 'ade@x.ng', created_at: '2025-04-20T10:00:00Z' },
      c3: { name: 'Zee', phone: '0805' },
    });
    await putDocs(engine, 'categories', { k2: { name: 'drinks' }, k1: { name: 'Bakery' }, k3: {} });
    const c = await queryCustomers(engine, { search: '080' });
    expect([c.items.map((i) => i.id), c.total]).toEqual([['c1', 'c3'], 2]);
    expect((await queryCustomers(engine)).items.map((i) => i.id)).toEqual(['c2', 'c1', 'c3']);
    // A phone number is found however it was written, here and in the search.
    await putDocs(engine, 'customers', { c4: { name: 'Tolu Bello', phone_no: '0803 555 1234' } });
    for (const typed of ['08035551234', '0803-555-1234', '+2348035551234', '234 803 555 1234', '555 1234']) {
      expect((await queryCustomers(engine, { search: typed })).items.map((i) => i.id), typed).toEqual(['c4']);
    }
    expect((await queryCustomers(engine, { search: '1234' })).items.map((i) => i.id)).toEqual(['c4']);
    expect((await queryCustomers(engine, { search: '08035559999' })).items).toEqual([]);
    expect((await listCategories(engine)).map((x) => x.id)).toEqual(['k3', 'k1', 'k2']);
    expect(await newCustomers(engine, { from: '2025-04-01T00:00:00Z', to: '2025-05-01T00:00:00Z', limit: 1 })).toEqual({
      total: 2,
      customers: [{ id: 'c2', name: 'Ade', at: '2025-04-20T10:00:00Z' }],
    });
  });
});
