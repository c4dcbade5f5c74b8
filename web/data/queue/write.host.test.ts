// A command reaches the store as one read and one write. These check the write path itself: what a
// command costs in calls, that it lands whole or not at all, that a plan made on rows someone else
// changed meanwhile is made again, and that two pages writing at once never lose or double a row.
import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { commandsWith, openEngineAt, putDocs, tableCounts } from '../../test/support/engine';
import { failure } from '../../test/support/failure';
import type { CommandDomain, CommandSpec, CommandType } from '../engine/commands';
import { LocalEngine } from '../engine/engine';
import { PlanError } from '../engine/errors';
import type { ChangeEvent, Doc } from '../engine/types';
import { tillShift, tillShiftReadBack } from '../shifts/shifts';
import { DbDriver } from '../native/driver';
import { getTransport, setTransport, type Transport } from '../native/transport';
import { applyChanges } from '../sync/feed';
import { enqueue } from './enqueue';

const clock = manualClock('2025-05-02T09:00:00.000Z');
const cashier = { id: 'u1', name: 'Ada', role: 'cashier' as const };

// Every native call made while `work` runs, by name.
async function callsOf<T>(work: () => Promise<T>): Promise<{ result: T; calls: string[] }> {
  const inner = getTransport();
  const calls: string[] = [];
  setTransport({ invoke: (cmd, args) => (calls.push(cmd), inner.invoke(cmd, args)) });
  try {
    return { result: await work(), calls };
  } finally {
    setTransport(inner);
  }
}

// Runs `before` once, just ahead of the next db_write: someone else writing between a command's
// read and its write.
function beforeNextWrite(before: (inner: Transport) => Promise<void>): void {
  const inner = getTransport();
  let done = false;
  setTransport({
    invoke: async (cmd, args) => {
      if (cmd === 'db_write' && !done) {
        done = true;
        await before(inner);
      }
      return inner.invoke(cmd, args);
    },
  });
}

describe('the write path', () => {
  const host = useHost();
  let engine: LocalEngine;

  beforeAll(async () => {
    // Reads back a row its own command just wrote: only a transaction can show it that.
    const readsOwnWrite: CommandSpec = {
      plan: (payload) => ({ payload, effects: [] }),
      afterPlan: async (w, stored) => {
        await w.tx.run('INSERT INTO meta (key, value) VALUES (?, ?)', [`own:${w.seq}`, 'written']);
        const [row] = await w.tx.all<{ value: string }>('SELECT value FROM meta WHERE key = ?', [`own:${w.seq}`]);
        return { ...stored, seen: row?.value ?? null };
      },
    };
    const commands = commandsWith({}).with({ name: 'test-writes', commands: { 'test.reads_own_write': readsOwnWrite } as CommandDomain['commands'] });
    engine = await openEngineAt('writes.db', { clock, random: seededRandom(9), commands });
    engine.setOperator(cashier);
    await putDocs(engine, 'inventory_items', {
      p1: { name: 'Bread', price: 1500, quantity_in_stock: 50, SKU: 'BRD' },
      p2: { name: 'Milk', price: 700, quantity_in_stock: 50 },
    });
    await putDocs(engine, 'tax_config', { local: { taxes: [], groups: [], prices_include_tax: true } });
  });

  it('costs one read and one write per command', async () => {
    await engine.driver.run(
      "INSERT INTO shifts (id, device_id, status, opened_at, opened_at_ms, opened_by, opening_cash) VALUES ('s1', 'ab-12cd', 'open', '2025-05-02T08:00:00Z', 0, ?, 0)",
      [JSON.stringify(cashier)],
    );
    const sale = await callsOf(() => enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 2 }, { item_id: 'p2', quantity: 1 }], payment: { method: 'cash', amount: 5000 } }));
    expect(sale.calls).toEqual(['db_read', 'db_write']);
    const saleId = sale.result.payload.sale_id as string;
    expect(sale.result.payload.shift_id).toBe('s1');
    const [entry] = await engine.driver.all('SELECT amount FROM shift_entries WHERE ref_id = ?', [saleId]);
    expect(entry).toEqual({ amount: 3700 });
    const others: Array<[CommandType, Doc]> = [
      ['sale.return', { sale_id: saleId, items: [{ item_id: 'p2', quantity: 1 }] }],
      ['inventory.update', { item_id: 'p1', name: 'Brown bread' }],
      ['inventory.adjust_stock', { item_id: 'p2', quantity: 5 }],
      ['customer.create', { name: 'Bola' }],
    ];
    for (const [type, payload] of others) {
      expect((await callsOf(() => enqueue(engine, type, payload))).calls, type).toEqual(['db_read', 'db_write']);
    }
    await engine.driver.run("UPDATE shifts SET status = 'closed' WHERE id = 's1'");
  });

  it("reads the till's shift back in the write of each command that changes it, while the till shows it", async () => {
    await engine.driver.run(
      "INSERT INTO shifts (id, device_id, status, opened_at, opened_at_ms, opened_by, opening_cash) VALUES ('s2', 'ab-12cd', 'open', '2025-05-02T08:30:00Z', 0, ?, 1000)",
      [JSON.stringify(cashier)],
    );
    const events: ChangeEvent[] = [];
    const unsubscribe = engine.subscribe((e) => events.push(e));
    const off = engine.addReadBack(tillShiftReadBack(engine, ['shifts', 'till']));
    try {
      const sale = await callsOf(() => enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }], payment: { method: 'cash', amount: 1500 } }));
      expect(sale.calls).toEqual(['db_read', 'db_write']);
      const shown = await tillShift(engine);
      expect(shown.shift?.id).toBe('s2');
      // The shift as the sale left it, with the sale in its drawer.
      expect(events.at(-1)?.fresh).toEqual([{ key: ['shifts', 'till'], data: shown }]);
      await enqueue(engine, 'customer.create', { name: 'Kemi' });
      expect(events.at(-1)?.fresh).toBeUndefined();
      off();
      await enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }], payment: { method: 'cash', amount: 1500 } });
      expect(events.at(-1)?.fresh).toBeUndefined();
    } finally {
      off();
      unsubscribe();
      await engine.driver.run("UPDATE shifts SET status = 'closed' WHERE id = 's2'");
    }
  });

  it('leaves nothing and keeps the sequence when the plan is refused', async () => {
    const before = await tableCounts(engine);
    const { result, calls } = await callsOf(() => failure(enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 0 }] })));
    expect(result).toBeInstanceOf(PlanError);
    expect(calls).not.toContain('db_write');
    expect(await tableCounts(engine)).toEqual(before);
  });

  it('waits for planners that arrive after the store opened, and fetches them again after a failed fetch', async () => {
    let fetches = 0;
    const late = new LocalEngine({
      driver: engine.driver,
      deviceId: engine.deviceId,
      clock,
      random: seededRandom(3),
      commands: async () => {
        fetches += 1;
        if (fetches === 1) throw new Error('The file did not arrive.');
        return engine.commands;
      },
    });
    late.setOperator(cashier);
    expect(() => late.commands).toThrow("The store's commands have not been loaded yet.");
    const before = await tableCounts(late);
    await expect(enqueue(late, 'customer.create', { name: 'Tayo' })).rejects.toThrow('The file did not arrive.');
    expect(await tableCounts(late)).toEqual(before);
    const record = await enqueue(late, 'customer.create', { name: 'Tayo' });
    expect(fetches).toBe(2);
    expect(await late.driver.all('SELECT type FROM commands WHERE command_id = ?', [record.commandId])).toEqual([{ type: 'customer.create' }]);
    expect(late.commands).toBe(engine.commands);
  });

  it('plans again when someone else wrote between its read and its write', async () => {
    beforeNextWrite(async (inner) => {
      // Another window's driver, on the same database.
      const other = new DbDriver((cmd, args) => inner.invoke(cmd, args ?? {}));
      await other.run("UPDATE docs SET data = json_set(data, '$.price', 2000) WHERE collection = 'inventory_items' AND id = 'p1'");
    });
    try {
      const { result, calls } = await callsOf(() => enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }] }));
      expect(calls).toEqual(['db_read', 'db_write', 'db_read', 'db_write']);
      const sale = (await engine.getSale(result.payload.sale_id))!;
      // Priced on the row as it is now, and recorded once.
      expect(sale.total).toBe(2000);
      expect(await engine.driver.all('SELECT seq FROM commands WHERE seq = ?', [result.seq])).toHaveLength(1);
    } finally {
      setTransport(host().transport);
    }
  });

  it('writes inside a transaction when a hook reads what its own command wrote', async () => {
    const { result, calls } = await callsOf(() => enqueue(engine, 'test.reads_own_write' as CommandType, {}));
    expect(result.payload.seen).toBe('written');
    expect(calls).toContain('db_begin');
    expect(calls).not.toContain('db_write');
    const [row] = await engine.driver.all('SELECT type FROM commands WHERE seq = ?', [result.seq]);
    expect(row).toEqual({ type: 'test.reads_own_write' });
  });

  it('refuses a sale whose lines changed since the till showed them, with what they cost now', async () => {
    const stock = (await engine.getDoc('inventory_items', 'p2'))!.quantity_in_stock as number;
    const before = await tableCounts(engine);
    const cases: Array<[string, Doc, unknown]> = [
      ['shown at an old price', { item_id: 'p2', quantity: 1, shown: { price: 650 } }, { price: 7, stock }],
      ['more than is left', { item_id: 'p2', quantity: stock + 1, shown: { price: 700 } }, { price: 7, stock }],
      ['a product no longer sold', { item_id: 'gone', name: 'Tea', quantity: 1, shown: { price: 100 } }, 'gone'],
      ['a variant the product does not have', { item_id: 'p2', quantity: 1, shown: { price: 700, variant_sku: 'M' } }, 'gone'],
      ['shown as it is', { item_id: 'p2', quantity: 1, shown: { price: 700 } }, null],
    ];
    for (const [what, line, offer] of cases) {
      const sale = enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity: 1 }, line] });
      if (offer === null) {
        await expect(sale, what).resolves.toMatchObject({ type: 'sale.create' });
        continue;
      }
      const e = await failure(sale);
      expect(e.code, what).toBe('cart_changed');
      expect(e.message).toBe('Stock or a price changed while you were selling, so the sale was updated. Check it, then press Complete sale again. Nothing was charged.');
      expect(e.detail.offers, what).toEqual([null, offer]);
    }
    const after = await tableCounts(engine);
    expect(after.commands - before.commands).toBe(1);
  });
});

describe('two pages writing at the same moment', () => {
  useHost();

  it('neither loses nor doubles a row over 1,000 rounds of a sale against a sync pass', async () => {
    const till = await openEngineAt('busy.db', { clock, random: seededRandom(4) });
    till.setOperator(cashier);
    // The sync runner of another window: its own driver on the same database.
    const sync = new LocalEngine({ driver: new DbDriver(), deviceId: 'ab-12cd', commands: till.commands, clock, random: seededRandom(5) });
    const product = (stock: number, price: number) => ({ name: 'Rice', price, quantity_in_stock: stock });
    await applyChanges(sync, [{ op: 'upsert', collection: 'inventory_items', doc_id: 'rice', payload: product(100_000, 1000) }], 1);

    const rounds = 1000;
    // Each sale's price on the copy of the product before that round's sync and after it.
    const priced = new Map<string, number[]>();
    let price = 1000;
    for (let r = 0; r < rounds; r++) {
      const before = price;
      price = 1000 + (r % 7);
      const [rec] = await Promise.all([
        enqueue(till, 'sale.create', { items: [{ item_id: 'rice', quantity: 1 }], payment: { method: 'cash', amount: 5000 } }),
        applyChanges(sync, [{ op: 'upsert', collection: 'inventory_items', doc_id: 'rice', payload: product(100_000 + r, price) }], r + 2),
      ]);
      priced.set(rec.payload.sale_id as string, [before, price]);
    }

    const seqs = await till.driver.all<{ seq: number }>('SELECT seq FROM commands ORDER BY seq');
    expect(seqs.map((s) => s.seq)).toEqual(Array.from({ length: rounds }, (_, i) => i + 1));
    expect(await till.getMeta('device_seq')).toBe(String(rounds));
    const [counts] = await till.driver.all<{ sales: number; effects: number; moves: number }>(
      "SELECT (SELECT COUNT(*) FROM docs WHERE collection = 'sales') AS sales, (SELECT COUNT(*) FROM effects) AS effects, (SELECT COUNT(*) FROM stock_movements) AS moves",
    );
    expect(counts).toEqual({ sales: rounds, effects: 2 * rounds, moves: rounds });
    // The visible product is the server's last copy with every pending sale taken off it: a lost
    // sync write or a lost sale would leave a different figure.
    const rice = (await till.getDoc('inventory_items', 'rice'))!;
    expect(rice.quantity_in_stock).toBe(100_000 + rounds - 1 - rounds);
    expect(rice.price).toBe(1000 + ((rounds - 1) % 7));
    expect(await till.driver.all("SELECT COUNT(*) AS n FROM base_docs WHERE collection = 'inventory_items'")).toEqual([{ n: 1 }]);
    // Each sale was priced on one whole copy of the product: the one before that round's sync or
    // the one after it.
    const sales = await till.driver.all<{ id: string; total: number }>("SELECT id, json_extract(data, '$.total') AS total FROM docs WHERE collection = 'sales'");
    for (const s of sales) expect(priced.get(s.id)).toContain(s.total);
  }, 300_000);
});
