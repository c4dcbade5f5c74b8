import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt } from '../../test/support/engine';
import { enqueueBatch } from './enqueue';

useHost();

describe('a batch of commands', () => {
  it('fails a refused command alone, numbers the rest without gaps and notifies once', async () => {
    const engine = await openEngineAt('batch.db', { clock: manualClock('2026-01-15T09:00:00.000Z'), random: seededRandom(5) });
    const events: unknown[] = [];
    engine.subscribe((e) => events.push(e));
    const out = await enqueueBatch(engine, [
      { type: 'inventory.create', payload: { name: 'A', price: 1, quantity_in_stock: 2 } },
      { type: 'inventory.adjust_stock', payload: { item_id: 'x', quantity: 0 } },
      { type: 'inventory.create', payload: { name: 'B', price: 2.5, quantity_in_stock: 0 } },
    ]);
    expect(out.map((o) => o.ok)).toEqual([true, false, true]);
    expect(out.map((o) => (o.ok ? o.record.seq : null))).toEqual([1, null, 2]);
    expect(events).toHaveLength(1);
    expect(await engine.getMeta('device_seq')).toBe('2');
    const docs = await engine.listDocs('inventory_items');
    expect(docs.map((d) => [d.data.name, d.data.price]).sort()).toEqual([
      ['A', 100],
      ['B', 250],
    ]);
    // The next single command carries on from the batch.
    const more = await enqueueBatch(engine, [{ type: 'inventory.delete', payload: { item_id: docs[0].id } }]);
    expect(more[0].ok && more[0].record.seq).toBe(3);
  });

  it('lets a later command see what an earlier one in the same batch wrote', async () => {
    const engine = await openEngineAt('batch-chain.db', { clock: manualClock('2026-01-15T09:00:00.000Z'), random: seededRandom(6) });
    const out = await enqueueBatch(engine, [
      { type: 'inventory.create', payload: { item_id: 'a1', name: 'A', price: 1, quantity_in_stock: 2 } },
      { type: 'inventory.update', payload: { item_id: 'a1', price: 3 } },
      { type: 'inventory.adjust_stock', payload: { item_id: 'a1', quantity: 5 } },
      { type: 'inventory.create', payload: { name: 'B', price: 2, quantity_in_stock: 1 } },
    ]);
    expect(out.every((o) => o.ok)).toBe(true);
    expect(await engine.getDoc('inventory_items', 'a1')).toMatchObject({ name: 'A', price: 300, quantity_in_stock: 7 });
    const moves = await engine.driver.all<{ item_id: string; delta: number }>('SELECT item_id, delta FROM stock_movements ORDER BY rowid');
    expect(moves.filter((m) => m.item_id === 'a1').map((m) => m.delta)).toEqual([2, 5]);
    const effects = await engine.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM effects');
    expect(effects[0].n).toBe(4);
  });
});
