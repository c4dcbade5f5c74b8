import { rmSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { setTransport } from '../native/transport';
import { openTestDb } from '../../test/support/db';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { countNativeCalls, startHost, useHost } from '../../test/support/host';
import { LocalEngine } from './engine';
import type { ChangeEvent, Doc, Effect } from './types';
import { CommandRegistry } from './commands';

async function openEngine(name: string, clock = manualClock()) {
  const driver = await openTestDb(name);
  return LocalEngine.open({ driver, deviceId: 'ab-12cd', commands: new CommandRegistry([]), clock, random: seededRandom(11) });
}

// Records a command's effects the way the queue does, without planning.
async function recordEffects(engine: LocalEngine, seq: number, effects: Effect[]) {
  await engine.write(async (tx) => {
    await tx.run(
      "INSERT INTO commands (seq, command_id, type, payload, occurred_at, created_at) VALUES (?, ?, 'test', '{}', 'x', 'x')",
      [seq, `cmd-${seq}`],
    );
    for (const [idx, e] of effects.entries()) {
      await tx.run('INSERT INTO effects (seq, idx, collection, doc_id, effect) VALUES (?, ?, ?, ?, ?)', [
        seq, idx, e.collection, e.id, JSON.stringify(e),
      ]);
    }
    await engine.rebase(tx, effects);
  });
}

async function rows(engine: LocalEngine, table: 'docs' | 'base_docs') {
  const r = await engine.driver.all<{ collection: string; id: string; data: string }>(
    `SELECT collection, id, data FROM ${table} ORDER BY collection, id`,
  );
  return r.map((x) => [x.collection, x.id, JSON.parse(x.data) as Doc]);
}

describe('LocalEngine', () => {
  useHost();

  it('keeps meta values, numbers and history days', async () => {
    const engine = await openEngine('meta.db');
    expect(await engine.getMeta('nothing')).toBeNull();
    expect(await engine.cursor()).toBeNull();
    expect(await engine.historyDays()).toBeNull();
    await engine.setMeta('cursor', '41');
    await engine.setMeta('cursor', '42');
    expect(await engine.cursor()).toBe(42);
    await engine.deleteMeta('cursor');
    expect(await engine.getMeta('cursor')).toBeNull();

    for (const bad of [-1, 1.5, NaN, Infinity]) {
      await expect(engine.setHistoryDays(bad)).rejects.toThrow(
        'historyDays must be 0 (all) or a positive whole number of days.',
      );
    }
    expect(await engine.historyDays()).toBeNull();
    expect(await engine.resnapshotRequested()).toBe(false);

    await engine.setHistoryDays(0);
    expect(await engine.historyDays()).toBe(0);
    expect(await engine.resnapshotRequested()).toBe(true);
  });

  it('clears only the resnapshot request it was given the token of', async () => {
    const clock = manualClock(1_700_000_000_000);
    const engine = await openEngine('resnap.db', clock);
    const old = await engine.requestResnapshot();
    expect(old).toMatch(/^1700000000000-[0-9a-z]{1,6}$/);
    clock.advance(5);
    const newer = await engine.requestResnapshot();
    await engine.clearResnapshot(old);
    await engine.clearResnapshot(null);
    expect(await engine.getMeta('resnapshot')).toBe(newer);
    await engine.clearResnapshot(newer);
    expect(await engine.resnapshotRequested()).toBe(false);
  });

  it('reads, lists and counts visible documents', async () => {
    const engine = await openEngine('docs.db');
    await engine.write(async (tx) => {
      for (const id of ['c', 'a', 'b']) await engine.txWriteDoc(tx, 'docs', 'customers', id, { name: id.toUpperCase() });
      await engine.txWriteDoc(tx, 'docs', 'sales', 's1', { total: 100 });
    });
    expect((await engine.listDocs('customers')).map((d) => d.id)).toEqual(['a', 'b', 'c']);
    expect(await engine.listDocs('customers', { limit: 1, offset: 1 })).toEqual([{ id: 'b', data: { name: 'B' } }]);
    expect(await engine.countDocs('customers')).toBe(3);
    expect(await engine.countDocs('orders')).toBe(0);
    expect(await engine.getSale('s1')).toEqual({ total: 100 });
    expect(await engine.getDoc('customers', 's1')).toBeNull();
    await engine.write((tx) => engine.txWriteDoc(tx, 'docs', 'customers', 'b', null));
    expect((await engine.listDocs('customers')).map((d) => d.id)).toEqual(['a', 'c']);
    await expect(
      engine.write((tx) => engine.txGetDoc(tx, 'customers', 'a', 'docs; DROP TABLE docs' as 'docs')),
    ).rejects.toThrow('Unknown document table');
  });

  it('rebuilds each document from its base, its effects in command order and its local reference', async () => {
    const engine = await openEngine('rebase.db');
    const stock = (by: number, sku?: string): Effect => ({
      op: 'inc', collection: 'inventory_items', id: 'p1', field: 'quantity_in_stock', by,
      ...(sku ? { variant_sku: sku } : {}),
    });
    await engine.write((tx) =>
      engine.txWriteDoc(tx, 'base_docs', 'inventory_items', 'p1', {
        name: 'Shirt', quantity_in_stock: 10, variant_combinations: [{ sku: 'X', quantity_in_stock: 10 }],
      }),
    );
    await recordEffects(engine, 2, [stock(-3, 'X')]);
    await recordEffects(engine, 1, [stock(2), stock(-1, 'NOPE')]);
    // In command order the 2 put on the product give way when X moves; the other way round they
    // would stay on top of it.
    expect(await engine.getDoc('inventory_items', 'p1')).toEqual({
      name: 'Shirt', quantity_in_stock: 7, variant_combinations: [{ sku: 'X', quantity_in_stock: 7 }],
    });

    // A document deleted locally vanishes from docs while the server's copy stays in base.
    await recordEffects(engine, 3, [{ op: 'delete', collection: 'inventory_items', id: 'p1' }]);
    expect(await engine.getDoc('inventory_items', 'p1')).toBeNull();
    expect(await rows(engine, 'base_docs')).toHaveLength(1);
  });

  it('keeps a sale made here on its own reference and seller after the server copy replaces it', async () => {
    const engine = await openEngine('localref.db');
    const seller = { id: 'u1', name: 'Ada', role: 'cashier' };
    await recordEffects(engine, 1, [
      { op: 'create', collection: 'sales', id: 's1', data: { total: 500, local_ref: 'DAB12-1', _local: true } },
    ]);
    await engine.driver.run("INSERT INTO local_refs (collection, id, ref, operator) VALUES ('sales', 's1', 'DAB12-1', ?)", [
      JSON.stringify(seller),
    ]);
    // The server confirms the sale: its copy becomes the base and the command's effects go.
    await engine.write(async (tx) => {
      await engine.txWriteDoc(tx, 'base_docs', 'sales', 's1', { total: 500, reference: 'S-9' });
      await tx.run('DELETE FROM effects WHERE seq = 1');
      await engine.rebase(tx, [{ collection: 'sales', id: 's1' }, { collection: 'sales', id: 's1' }]);
    });
    expect(await engine.getSale('s1')).toEqual({ total: 500, reference: 'S-9', local_ref: 'DAB12-1', operator: seller });

    // A seller the server named is not overwritten.
    await engine.write(async (tx) => {
      await engine.txWriteDoc(tx, 'base_docs', 'sales', 's1', { total: 500, operator: { id: 'u2', name: 'Bo' } });
      await engine.rebase(tx, [{ collection: 'sales', id: 's1' }]);
    });
    expect((await engine.getSale('s1'))?.operator).toEqual({ id: 'u2', name: 'Bo' });
  });

  it('rebuilds many documents at once in a few statements per few hundred, the same as one by one', async () => {
    const engine = await openEngine('rebase-many.db');
    const seller = { id: 'u1', name: 'Ada' };
    const n = 1201;
    // Every sale has a server copy, a local change and a receipt reference; every hundredth is
    // deleted here; a stale visible row with nothing behind it must go.
    await engine.write(async (tx) => {
      await tx.run(
        `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
         INSERT INTO base_docs (collection, id, data) SELECT 'sales', 's' || i, json_object('total', i) FROM n`,
        [n],
      );
      await tx.run(
        `INSERT INTO effects (seq, idx, collection, doc_id, effect)
         SELECT 1, rowid, 'sales', id, json_object('op', 'merge', 'collection', 'sales', 'id', id, 'fields', json_object('paid', json('true')))
         FROM base_docs`,
      );
      await tx.run(
        `INSERT INTO effects (seq, idx, collection, doc_id, effect)
         SELECT 2, rowid, 'sales', id, json_object('op', 'delete', 'collection', 'sales', 'id', id)
         FROM base_docs WHERE json_extract(data, '$.total') % 100 = 0`,
      );
      await tx.run("INSERT INTO local_refs (collection, id, ref, operator) SELECT 'sales', id, 'R-' || substr(id, 2), ? FROM base_docs", [
        JSON.stringify(seller),
      ]);
      await tx.run(`INSERT INTO docs (collection, id, data) VALUES ('sales', 'ghost', '{}')`);
    });
    const refs = [{ collection: 'sales', id: 'ghost' }];
    for (let i = 1; i <= n; i += 1) refs.push({ collection: 'sales', id: `s${i}` }, { collection: 'sales', id: 's1' });

    const { calls } = await countNativeCalls(() => engine.write((tx) => engine.rebase(tx, refs)));
    // Three slices of documents, a handful of statements each, whatever their number.
    expect(calls).toBeLessThanOrEqual(20);

    const expected = [];
    for (let i = 1; i <= n; i += 1) {
      if (i % 100 !== 0) expected.push(['sales', `s${i}`, { total: i, paid: true, local_ref: `R-${i}`, operator: seller }]);
    }
    expected.sort((a, b) => (String(a[1]) < String(b[1]) ? -1 : 1));
    expect(await rows(engine, 'docs')).toEqual(expected);
  });

  it('notifies after a committed write only, and keeps nothing of a failed one', async () => {
    const engine = await openEngine('events.db');
    const events: Array<[string, ChangeEvent]> = [];
    const stopFirst = engine.subscribe((e) => events.push(['first', e]));
    engine.subscribe(() => {
      throw new Error('broken screen');
    });
    engine.subscribe((e) => events.push(['last', e]));
    const quiet = console.error;
    console.error = () => undefined;
    try {
      await expect(
        engine.write(
          async (tx) => {
            await engine.txWriteDoc(tx, 'docs', 'sales', 's1', { total: 1 });
            await tx.run('INSERT INTO no_such_table VALUES (1)');
          },
          { collections: ['sales'] },
        ),
      ).rejects.toMatch(/no such table/);
      expect(events).toEqual([]);
      expect(await engine.getSale('s1')).toBeNull();

      const collections = ['sales'];
      await engine.write((tx) => engine.txWriteDoc(tx, 'docs', 'sales', 's1', { total: 1 }), { collections, inbox: true });
      collections.push('mutated later');
      const expected = { collections: ['sales'], commands: false, inbox: true };
      expect(events).toEqual([['first', expected], ['last', expected]]);

      stopFirst();
      engine.emit({ commands: true });
      expect(events.slice(2)).toEqual([['last', { collections: [], commands: true, inbox: false }]]);
    } finally {
      console.error = quiet;
    }
  });

  it('keeps only the operator fields it knows', async () => {
    const engine = await openEngine('operator.db');
    expect(engine.getOperator()).toBeNull();
    engine.setOperator({ id: 'u1', name: 'Ada', extra: 'x' } as never);
    expect(engine.getOperator()).toStrictEqual({ id: 'u1', name: 'Ada' });
    engine.setOperator({ id: 'u2', name: 'Bo', role: 'manager' });
    expect(engine.getOperator()).toStrictEqual({ id: 'u2', name: 'Bo', role: 'manager' });
    engine.setOperator(null);
    expect(engine.getOperator()).toBeNull();
  });

  it('mints ids from its own clock and random source', async () => {
    const clock = manualClock(0x65000000 * 1000);
    const a = await openEngine('ids-a.db', clock);
    const b = await openEngine('ids-b.db', clock);
    const first = a.newId();
    expect(first.slice(0, 8)).toBe('65000000');
    expect(b.newId()).toBe(first);
    expect(a.nowIso()).toBe(new Date(0x65000000 * 1000).toISOString());
  });

  it('shows the same state when a new process reopens the file', async () => {
    const first = await startHost({ keep: true });
    try {
      setTransport(first.transport);
      const engine = await openEngine('reopen.db');
      await recordEffects(engine, 1, [
        { op: 'create', collection: 'customers', id: 'c1', data: { name: 'Ada', visits: 1 } },
        { op: 'inc', collection: 'customers', id: 'c1', field: 'visits', by: 2 },
      ]);
      await engine.setMeta('cursor', '7');
      const before = await rows(engine, 'docs');
      await first.close();

      const second = await startHost({ root: first.root });
      try {
        setTransport(second.transport);
        const again = await openEngine('reopen.db');
        expect(await rows(again, 'docs')).toEqual(before);
        expect(await again.getDoc('customers', 'c1')).toEqual({ name: 'Ada', visits: 3 });
        expect(await again.cursor()).toBe(7);
        // Replaying the recorded effects gives what was stored.
        await again.write((tx) => again.rebase(tx, [{ collection: 'customers', id: 'c1' }]));
        expect(await rows(again, 'docs')).toEqual(before);
      } finally {
        await second.close();
      }
    } finally {
      rmSync(first.root, { recursive: true, force: true });
    }
  });
});
