import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { countNativeCalls, useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import type { ChangeEvent, Doc } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import type { CommandType } from '../engine/commands';
import { resolvePaymentNotices } from '../planners';
import { commandsWith, openEngineAt } from '../../test/support/engine';
import { openShift } from '../shifts/shifts';
import {
  applyChanges,
  attentionCount,
  commitSnapshot,
  discardCommand,
  getCommand,
  listCommands,
  listInbox,
  pendingCommands,
  pendingCount,
  recordResult,
  recordResults,
  resolveInbox,
  stageSnapshotPage,
  STILL_WAITING,
} from './engine-ops';

// A command that only carries its payload, for checking how ids inside payloads are rewritten.
const commands = commandsWith({ 'test.note': (payload) => ({ payload, effects: [] }) });

const cashier = { id: 'u1', name: 'Ada', role: 'cashier' as const };
let files = 0;

async function freshEngine(): Promise<LocalEngine> {
  files += 1;
  const engine = await openEngineAt(`ops-${files}.db`, { clock: manualClock(), random: seededRandom(files), commands });
  engine.setOperator(cashier);
  return engine;
}

// The server's copy of documents, as the change feed would bring it.
async function serverHas(engine: LocalEngine, collection: string, docs: Record<string, Doc>, cursor = 1) {
  await applyChanges(
    engine,
    Object.entries(docs).map(([doc_id, payload]) => ({ op: 'upsert', collection, doc_id, payload })),
    cursor,
  );
}

async function count(engine: LocalEngine, sql: string, params: unknown[] = []): Promise<number> {
  const rows = await engine.driver.all<{ n: number }>(sql, params);
  return Number(rows[0].n);
}

async function sellBread(engine: LocalEngine, quantity = 2) {
  await serverHas(engine, 'inventory_items', { p1: { name: 'Bread', price: 1500, quantity_in_stock: 10, SKU: 'BRD' } });
  await openShift(engine, { openingCash: 0 });
  return enqueue(engine, 'sale.create', {
    items: [{ item_id: 'p1', quantity }],
    payment: { method: 'cash', amount: 1500 * quantity },
  });
}

describe('recording verdicts', () => {
  useHost();

  it('undoes a refused sale completely and ignores a repeated verdict', async () => {
    const engine = await freshEngine();
    const sale = await sellBread(engine);
    const saleId = sale.payload.sale_id as string;
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(8);
    const moves = 'SELECT COUNT(*) AS n FROM stock_movements WHERE command_id = ?';
    const entries = 'SELECT COUNT(*) AS n FROM shift_entries WHERE command_id = ?';
    expect(await count(engine, moves, [sale.commandId])).toBe(1);
    expect(await count(engine, entries, [sale.commandId])).toBe(1);

    const events: ChangeEvent[] = [];
    engine.subscribe((e) => events.push(e));
    await recordResult(engine, { command_id: sale.commandId, status: 'rejected', error: 'Out of stock' });

    expect(await engine.getSale(saleId)).toBeNull();
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(10);
    expect(await count(engine, moves, [sale.commandId])).toBe(0);
    expect(await count(engine, entries, [sale.commandId])).toBe(0);
    expect(await getCommand(engine, sale.commandId)).toMatchObject({
      status: 'rejected',
      error: 'Out of stock',
      result: {},
      adjustments: [],
      resolvedAt: '2025-01-15T09:00:00.000Z',
    });
    expect(await listInbox(engine)).toEqual([
      expect.objectContaining({ commandId: sale.commandId, kind: 'rejected', detail: { type: 'sale.create', error: 'Out of stock' }, resolvedAt: null }),
    ]);
    expect(events).toEqual([
      { collections: expect.arrayContaining(['sales', 'inventory_items']), commands: true, inbox: true },
    ]);

    // The same answer again (or a different one for a decided command) changes nothing.
    const before = await engine.driver.all('SELECT * FROM commands ORDER BY seq');
    await recordResult(engine, { command_id: sale.commandId, status: 'applied' });
    await recordResult(engine, { command_id: 'no-such-command', status: 'rejected' });
    expect(await engine.driver.all('SELECT * FROM commands ORDER BY seq')).toEqual(before);
    expect(await attentionCount(engine)).toBe(1);
    expect(events.at(-1)).toEqual({ collections: [], commands: true, inbox: false });
  });

  it('keeps a sale that needs attention on screen, marked, until it is discarded', async () => {
    const engine = await freshEngine();
    const sale = await sellBread(engine, 3);
    const saleId = sale.payload.sale_id as string;
    await expect(discardCommand(engine, sale.commandId)).rejects.toThrow(STILL_WAITING);

    await recordResult(engine, { command_id: sale.commandId, status: 'needs_attention', error: 'Price changed' });
    expect(await engine.getSale(saleId)).toMatchObject({ sync_state: 'attention' });
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(7);
    expect(await count(engine, 'SELECT COUNT(*) AS n FROM stock_movements WHERE command_id = ?', [sale.commandId])).toBe(1);
    expect((await listInbox(engine)).map((e) => [e.kind, e.detail])).toEqual([
      ['needs_attention', { type: 'sale.create', error: 'Price changed' }],
    ]);
    expect((await getCommand(engine, sale.commandId))!.status).toBe('attention');

    await discardCommand(engine, sale.commandId);
    expect(await engine.getSale(saleId)).toBeNull();
    expect((await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock).toBe(10);
    expect(await getCommand(engine, sale.commandId)).toBeNull();
    expect(await count(engine, 'SELECT COUNT(*) AS n FROM shift_entries WHERE command_id = ?', [sale.commandId])).toBe(0);
  });

  it('folds an accepted sale into the base and files each adjustment', async () => {
    const engine = await freshEngine();
    const sale = await sellBread(engine);
    const saleId = sale.payload.sale_id as string;
    const visible = await engine.getSale(saleId);
    await recordResult(engine, {
      command_id: sale.commandId,
      status: 'adjusted',
      result: { ok: true },
      adjustments: [{ type: 'payment_unverified' }, { type: 'discount_differs', amount: 100 }, { note: 'no type' }],
    });
    expect(await engine.getSale(saleId)).toEqual(visible);
    expect(await engine.txGetDoc(engine.driver as never, 'sales', saleId, 'base_docs')).toBeTruthy();
    expect(await count(engine, 'SELECT COUNT(*) AS n FROM effects WHERE seq = ?', [sale.seq])).toBe(0);
    // Accepted: its stock movement and shift entry are history now and stay.
    expect(await count(engine, 'SELECT COUNT(*) AS n FROM stock_movements WHERE command_id = ?', [sale.commandId])).toBe(1);
    const inbox = await listInbox(engine);
    expect(inbox.map((e) => e.kind)).toEqual(['payment_unverified', 'discount_differs', 'adjustment']);
    expect(inbox[1].detail).toEqual({ type: 'sale.create', adjustment: { type: 'discount_differs', amount: 100 } });
    expect(await attentionCount(engine)).toBe(3);

    expect(await resolvePaymentNotices(engine, 'another-sale')).toBe(0);
    expect(await resolvePaymentNotices(engine, saleId)).toBe(1);
    await resolveInbox(engine, inbox[2].id);
    expect(await attentionCount(engine)).toBe(1);
    expect((await listInbox(engine, { includeResolved: true })).length).toBe(3);
  });

  it('counts a retry against the command and leaves it pending', async () => {
    const engine = await freshEngine();
    const sale = await sellBread(engine);
    await recordResult(engine, { command_id: sale.commandId, status: 'retry', error: 'Busy' });
    await recordResult(engine, { command_id: sale.commandId, status: 'retry' });
    expect(await getCommand(engine, sale.commandId)).toMatchObject({ status: 'pending', attempts: 2, error: null });
    expect(await pendingCount(engine)).toBe(2);
    expect((await pendingCommands(engine, 1)).map((c) => c.type)).toEqual(['shift.open']);
    expect((await listCommands(engine, null, { order: 'desc', limit: 1 }))[0].commandId).toBe(sale.commandId);
    expect(await listCommands(engine, 'rejected')).toEqual([]);
  });

  it("re-points a local customer at the server's id in effects and pending payloads", async () => {
    const engine = await freshEngine();
    const created = await enqueue(engine, 'customer.create', { customer_id: 'L', name: 'Ada' });
    const updated = await enqueue(engine, 'customer.update', { customer_id: 'L', phone_no: '0803' });
    const note = await enqueue(engine, 'test.note' as CommandType, { order: { lines: [{ customer_id: 'L' }, { customer_id: 'X' }] } });

    await recordResult(engine, {
      command_id: created.commandId,
      status: 'adjusted',
      adjustments: [{ type: 'matched_existing_customer', client_id: 'L', existing_id: 'S' }],
    });
    expect(await engine.getDoc('customers', 'L')).toBeNull();
    expect(await engine.txGetDoc(engine.driver as never, 'customers', 'L', 'base_docs')).toBeNull();
    expect((await getCommand(engine, updated.commandId))!.payload.customer_id).toBe('S');
    expect((await getCommand(engine, note.commandId))!.payload).toEqual({
      order: { lines: [{ customer_id: 'S' }, { customer_id: 'X' }] },
    });
    // The server's copy arrives through the feed; the pending update is replayed over it.
    await serverHas(engine, 'customers', { S: { name: 'Ada Obi' } }, 5);
    expect(await engine.getDoc('customers', 'S')).toEqual({ name: 'Ada Obi', phone_no: '0803' });
    expect((await listInbox(engine))[0].kind).toBe('matched_existing_customer');
  });

  it.each([
    ['a plain id', 'L-7'],
    ['an id JSON escapes', 'L"7\\\n'],
    ['an id beyond the basic plane', 'L\u{1F600}'],
  ])("re-points %s in every pending payload that names it, and only those", async (_, local) => {
    const engine = await freshEngine();
    const created = await enqueue(engine, 'customer.create', { customer_id: local, name: 'Ada' });
    const named = await enqueue(engine, 'test.note' as CommandType, { deep: [{ customer_id: local }], customer_id: `${local}x` });
    const other = await enqueue(engine, 'test.note' as CommandType, { note: local, customer_id: 'X' });
    await recordResult(engine, {
      command_id: created.commandId,
      status: 'adjusted',
      adjustments: [{ type: 'matched_existing_customer', client_id: local, existing_id: 'S' }],
    });
    expect((await getCommand(engine, named.commandId))!.payload).toEqual({ deep: [{ customer_id: 'S' }], customer_id: `${local}x` });
    expect((await getCommand(engine, other.commandId))!.payload).toEqual({ note: local, customer_id: 'X' });
  });

  it('takes the SKUs the server gave the variants everywhere the old ones were used', async () => {
    const engine = await freshEngine();
    const created = await enqueue(engine, 'inventory.create', {
      item_id: 'p9',
      name: 'Shirt',
      SKU: 'LOC',
      price: 50,
      variant_combinations: [
        { sku: 'S', combination: { size: 'S' }, quantity_in_stock: 3 },
        { sku: 'M', combination: { size: 'M' }, quantity_in_stock: 4 },
        { sku: 'L', quantity_in_stock: 1 },
      ],
    });
    const sale = await enqueue(engine, 'sale.create', {
      items: [{ item_id: 'p9', sku: 'LOC-S', quantity: 1 }],
      payment: { method: 'cash', amount: 5000 },
    });
    await recordResult(engine, {
      command_id: created.commandId,
      status: 'applied',
      result: {
        sku: 'SRV',
        variants: [
          { combination: { size: 'M' }, sku: 'SRV-M' },
          { combination: { size: 'S' }, sku: 'SRV-S', barcode_ref: '999' },
          { combination: { size: 'L' }, sku: 'SRV-L' },
        ],
      },
    });
    const product = (await engine.getDoc('inventory_items', 'p9'))!;
    expect(product.SKU).toBe('SRV');
    expect(product.variant_combinations.map((v: Doc) => [v.sku, v.barcode_ref ?? null, v.quantity_in_stock])).toEqual([
      ['SRV-S', '999', 2],
      ['SRV-M', null, 4],
      ['SRV-L', null, 1],
    ]);
    expect((await getCommand(engine, sale.commandId))!.payload.items[0].sku).toBe('SRV-S');
    const moves = await engine.driver.all<{ sku: string }>('SELECT sku FROM stock_movements WHERE item_id = ? ORDER BY id', ['p9']);
    expect(moves.map((m) => m.sku)).not.toContain('LOC-S');
    expect(moves.map((m) => m.sku)).toContain('SRV-S');
  });

  it('keeps the stock history of variants apart when the server swaps their SKUs', async () => {
    const engine = await freshEngine();
    await serverHas(engine, 'inventory_items', {
      t1: {
        name: 'Tee',
        SKU: 'T',
        price: 1000,
        quantity_in_stock: 10,
        variant_combinations: [
          { sku: 'T-A', combination: { colour: 'red' }, quantity_in_stock: 5 },
          { sku: 'T-B', combination: { colour: 'blue' }, quantity_in_stock: 5 },
        ],
      },
    });
    await openShift(engine, { openingCash: 0 });
    const sale = await enqueue(engine, 'sale.create', {
      items: [
        { item_id: 't1', sku: 'T-A', quantity: 1 },
        { item_id: 't1', sku: 'T-B', quantity: 2 },
      ],
      payment: { method: 'cash', amount: 3000 },
    });
    const update = await enqueue(engine, 'inventory.update', { item_id: 't1', name: 'Tee shirt' });
    await recordResult(engine, {
      command_id: update.commandId,
      status: 'applied',
      result: {
        variants: [
          { combination: { colour: 'red' }, sku: 'T-B' },
          { combination: { colour: 'blue' }, sku: 'T-A' },
        ],
      },
    });
    const moves = await engine.driver.all<{ sku: string; delta: number }>(
      'SELECT sku, delta FROM stock_movements WHERE item_id = ? ORDER BY id',
      ['t1'],
    );
    // The red one sold once is now T-B; the blue one sold twice is now T-A.
    expect(moves.map((m) => [m.sku, m.delta])).toEqual([
      ['T-B', -1],
      ['T-A', -2],
    ]);
    expect((await getCommand(engine, sale.commandId))!.payload.items.map((i: Doc) => i.sku)).toEqual(['T-B', 'T-A']);
  });
});

describe('recording a whole push answer at once', () => {
  useHost();

  // The same store, built the same way, for each of the two ways of recording.
  async function scenario(name: string) {
    const engine = await openEngineAt(name, { clock: manualClock(), random: seededRandom(99), commands });
    engine.setOperator(cashier);
    const made = [
      await sellBread(engine, 1),
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 2 }], payment: { method: 'cash', amount: 3000 } }),
      await enqueue(engine, 'customer.create', { customer_id: 'c1', name: 'Ada' }),
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 4 }], payment: { method: 'cash', amount: 6000 } }),
      await enqueue(engine, 'customer.update', { customer_id: 'c1', name: 'Ada B' }),
    ];
    return { engine, made };
  }

  async function dump(engine: LocalEngine) {
    const out: Record<string, unknown[]> = {};
    for (const t of ['docs', 'base_docs', 'commands', 'effects', 'stock_movements', 'shift_entries', 'inbox']) {
      out[t] = await engine.driver.all(`SELECT * FROM ${t} ORDER BY 1, 2`);
    }
    return out;
  }

  it('ends exactly where recording the verdicts one by one ends', async () => {
    const verdictsFor = (made: { commandId: string }[]) => [
      { command_id: made[0].commandId, status: 'applied' },
      { command_id: made[1].commandId, status: 'rejected', error: 'Declined' },
      { command_id: made[1].commandId, status: 'applied' },
      { command_id: made[2].commandId, status: 'adjusted', adjustments: [{ type: 'discount_differs' }], result: { n: 1 } },
      { command_id: 'unknown', status: 'applied' },
      { command_id: made[3].commandId, status: 'surprise' },
      { command_id: made[4].commandId, status: 'applied' },
    ];
    const bulk = await scenario('bulk-a.db');
    const events: ChangeEvent[] = [];
    bulk.engine.subscribe((e) => events.push(e));
    await recordResults(bulk.engine, verdictsFor(bulk.made));
    const a = await dump(bulk.engine);
    expect(events).toHaveLength(1);
    expect((await listInbox(bulk.engine)).map((e) => e.kind)).toEqual(['rejected', 'discount_differs', 'rejected']);

    const single = await scenario('bulk-b.db');
    for (const v of verdictsFor(single.made)) await recordResult(single.engine, v);
    const b = await dump(single.engine);
    expect(a).toEqual(b);
    expect((a.commands as Array<{ status: string }>).map((c) => c.status)).toEqual([
      'pending', 'applied', 'rejected', 'adjusted', 'rejected', 'applied',
    ]);

  });
});

describe('recording a push answer that mixes plain verdicts with ones recorded alone', () => {
  useHost();

  async function scenario(name: string) {
    const engine = await openEngineAt(name, { clock: manualClock(), random: seededRandom(7), commands });
    engine.setOperator(cashier);
    const made = [
      await sellBread(engine, 1),
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 2 }], payment: { method: 'cash', amount: 3000 } }),
      await enqueue(engine, 'customer.create', { customer_id: 'c1', name: 'Ada' }),
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 3 }], payment: { method: 'cash', amount: 4500 } }),
      await enqueue(engine, 'customer.update', { customer_id: 'c1', name: 'Ada B' }),
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }], payment: { method: 'cash', amount: 1500 } }),
    ];
    // The customer the server already had under another id.
    await serverHas(engine, 'customers', { c9: { name: 'Ada' } }, 2);
    return { engine, made };
  }

  async function dump(engine: LocalEngine) {
    const out: Record<string, unknown[]> = {};
    for (const t of ['docs', 'base_docs', 'commands', 'effects', 'stock_movements', 'shift_entries', 'inbox', 'local_refs']) {
      out[t] = await engine.driver.all(`SELECT * FROM ${t} ORDER BY 1, 2`);
    }
    return out;
  }

  it('keeps the answer\'s order: the customer update lands on the id the server chose just before it', async () => {
    const verdictsFor = (made: { commandId: string }[]) => [
      { command_id: made[0].commandId, status: 'applied' },
      { command_id: made[1].commandId, status: 'rejected', error: 'Declined' },
      { command_id: made[1].commandId, status: 'needs_attention' },
      { command_id: made[2].commandId, status: 'adjusted', adjustments: [{ type: 'matched_existing_customer', client_id: 'c1', existing_id: 'c9' }] },
      { command_id: made[3].commandId, status: 'needs_attention', error: 'Check the stock' },
      { command_id: made[4].commandId, status: 'applied' },
      { command_id: made[5].commandId, status: 'applied' },
    ];
    const mixed = await scenario('mixed-a.db');
    const events: ChangeEvent[] = [];
    mixed.engine.subscribe((e) => events.push(e));
    await recordResults(mixed.engine, verdictsFor(mixed.made));
    const a = await dump(mixed.engine);
    // Two runs of plain verdicts around the three recorded alone.
    expect(events).toHaveLength(5);
    expect(await mixed.engine.getDoc('customers', 'c9')).toMatchObject({ name: 'Ada B' });
    expect(await mixed.engine.getDoc('customers', 'c1')).toBeNull();

    const single = await scenario('mixed-b.db');
    for (const v of verdictsFor(single.made)) await recordResult(single.engine, v);
    expect(a).toEqual(await dump(single.engine));
  });

  it('records a long answer of sales in a fixed number of database calls', async () => {
    const { engine, made } = await scenario('many-sales.db');
    for (let i = 0; i < 60; i += 1) {
      made.push(await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }], payment: { method: 'cash', amount: 1500 } }));
    }
    const sales = made.slice(6);
    const verdicts = sales.map((m, i) =>
      i % 10 === 9 ? { command_id: m.commandId, status: 'rejected', error: 'Declined' } : { command_id: m.commandId, status: 'applied' },
    );
    const { calls } = await countNativeCalls(() => recordResults(engine, verdicts));
    // Round trips grow with the documents rebuilt would make a long offline day take minutes.
    expect(calls).toBeLessThanOrEqual(25);
    for (const [i, m] of sales.entries()) {
      const sale = await engine.getSale(String(m.payload.sale_id));
      if (i % 10 === 9) expect(sale).toBeNull();
      else expect(sale).toMatchObject({ local_ref: expect.any(String), operator: { id: 'u1' } });
    }
    expect(await count(engine, "SELECT COUNT(*) AS n FROM commands WHERE status = 'rejected'")).toBe(6);
  });
});

describe('change feed and snapshots', () => {
  useHost();

  it('applies a page of changes with its cursor and replays local effects over it', async () => {
    const engine = await freshEngine();
    await serverHas(engine, 'inventory_items', { p1: { name: 'Bread', quantity_in_stock: 10 }, p2: { name: 'Milk' } }, 3);
    await enqueue(engine, 'inventory.update', { item_id: 'p1', name: 'Brown bread' });
    const events: ChangeEvent[] = [];
    engine.subscribe((e) => events.push(e));
    await applyChanges(
      engine,
      [
        { op: 'upsert', collection: 'inventory_items', doc_id: 'p1', payload: { name: 'Bread', quantity_in_stock: 4 } },
        { op: 'delete', collection: 'inventory_items', doc_id: 'p2' },
        { op: 'upsert', collection: 'customers', doc_id: 'c1' },
      ],
      9,
    );
    expect(await engine.getDoc('inventory_items', 'p1')).toEqual({ name: 'Brown bread', quantity_in_stock: 4 });
    expect(await engine.getDoc('inventory_items', 'p2')).toBeNull();
    expect(await engine.getDoc('customers', 'c1')).toEqual({});
    expect(await engine.cursor()).toBe(9);
    expect(events).toEqual([{ collections: ['inventory_items', 'customers'], commands: false, inbox: false }]);
  });

  it('replaces the server copy with a snapshot and keeps only what local effects create', async () => {
    const engine = await freshEngine();
    await serverHas(engine, 'inventory_items', { p1: { name: 'Bread' }, p2: { name: 'Milk' } });
    await serverHas(engine, 'customers', { c1: { name: 'Old' } });
    await enqueue(engine, 'inventory.create', { item_id: 'p3', name: 'Tea', price: 10 });
    await enqueue(engine, 'inventory.update', { item_id: 'p1', name: 'Bread, local' });

    await stageSnapshotPage(engine, 'inventory_items', [{ doc_id: 'p2', payload: { name: 'Milk 2' } }]);
    await stageSnapshotPage(engine, 'inventory_items', [{ doc_id: 'p2', payload: { name: 'Milk 3' } }]);
    await commitSnapshot(engine, 40, ['inventory_items'], ['customers']);

    const names = (await engine.listDocs('inventory_items')).map((d) => [d.id, d.data.name]);
    // p1 is gone from the server, so the local edit has nothing to apply to.
    expect(names).toEqual([
      ['p2', 'Milk 3'],
      ['p3', 'Tea'],
    ]);
    expect(await engine.listDocs('customers')).toEqual([]);
    expect(await engine.cursor()).toBe(40);
    expect(await engine.getMeta('snapshot_collections')).toBe('["inventory_items"]');
    expect(await count(engine, 'SELECT COUNT(*) AS n FROM snapshot_stage')).toBe(0);
  });
});
