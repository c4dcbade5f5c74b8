import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { createNativeBridge } from '../native/bridge';
import { invokeCommand } from '../native/invoke';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { readCsv } from './csv';
import { exportToFile } from './exports';

const host = useHost();
const clock = manualClock('2026-02-03T12:00:00.000Z');
let engine: LocalEngine;

beforeAll(async () => {
  engine = await openEngineAt('exports.db', { clock, random: seededRandom(7) });
});

function products(from: number, count: number): Record<string, Doc> {
  const out: Record<string, Doc> = {};
  for (let i = from; i < from + count; i++) {
    out[`p${String(i).padStart(4, '0')}`] = { name: `Item ${String(i).padStart(4, '0')}`, SKU: `S${i}`, price: 100, quantity_in_stock: i };
  }
  return out;
}

// Counts the page reads of one export by watching the statements the driver is given, one at a
// time or batched.
async function pagesRead(sqlPart: string, run: () => Promise<unknown>): Promise<number> {
  const driver = engine.driver as unknown as Record<'all' | 'read', (...a: unknown[]) => Promise<unknown>>;
  const original = { all: driver.all, read: driver.read };
  let pages = 0;
  const seen = (sql: unknown) => {
    if (typeof sql === 'string' && sql.includes(sqlPart) && sql.includes('OFFSET')) pages += 1;
  };
  driver.all = function (this: unknown, ...args: unknown[]) {
    seen(args[0]);
    return original.all.apply(this, args);
  };
  driver.read = function (this: unknown, ...args: unknown[]) {
    for (const s of args[0] as { sql: string }[]) seen(s.sql);
    return original.read.apply(this, args);
  };
  try {
    await run();
  } finally {
    Object.assign(driver, original);
  }
  return pages;
}

describe('exportToFile', () => {
  const bridge = createNativeBridge();
  const saveTo = async (name: string) => {
    const target = path.join(host().root, name);
    await invokeCommand('host_dialog_push', { path: target });
    return target;
  };

  it('reads the store in pages of 500 until a short page', async () => {
    await putDocs(engine, 'inventory_items', products(0, 500));
    const target = await saveTo('vorna-inventory.csv');
    let result: unknown;
    expect(await pagesRead("collection = 'inventory_items'", async () => (result = await exportToFile(engine, bridge, 'inventory')))).toBe(2);
    expect(result).toEqual({ path: target, count: 500 });

    await putDocs(engine, 'inventory_items', products(500, 1));
    await saveTo('again.csv');
    const rows = readCsv(readFileSync((await exportToFile(engine, bridge, 'inventory')).path as string, 'utf8'));
    expect(rows.length).toBe(502);
    expect(rows[501].slice(0, 2)).toEqual(['S500', 'Item 0500']);
  });

  it('names the file after the range and keeps sales up to midnight after its last day', async () => {
    const local = (d: Date) => d.toISOString();
    await putDocs(engine, 'sales', {
      before: { reference: 'R-DEC', total: 100, created_at: local(new Date(2025, 11, 31, 23, 59, 59)) },
      last: { reference: 'R-JAN31', total: 150000, created_at: local(new Date(2026, 0, 31, 23, 59, 59)), payment: { method: 'card', amount: 150000 } },
      after: { reference: 'R-FEB', total: 100, created_at: local(new Date(2026, 1, 1, 0, 0, 0)) },
    });
    const target = path.join(host().root, 'range');
    await invokeCommand('host_dialog_push', { path: target });
    expect(await exportToFile(engine, bridge, 'sales', { fromDay: '2026-01-01', toDay: '2026-01-31' })).toEqual({ path: `${target}.csv`, count: 1 });
    const rows = readCsv(readFileSync(`${target}.csv`, 'utf8'));
    expect(rows.slice(1).map((r) => [r[0], r[3], r[5], r[11], r[12], r[14]])).toEqual([['R-JAN31', 'Walk-in', 'card', '1500.00', '1500.00', 'completed']]);

    const log = (await invokeCommand('host_dialog_log')) as unknown[];
    expect(JSON.stringify(log[log.length - 1])).toContain('vorna-sales-2026-01-01-to-2026-01-31.csv');
    await saveTo('all-sales.csv');
    expect((await exportToFile(engine, bridge, 'sales')).count).toBe(3);
    expect(JSON.stringify((await invokeCommand('host_dialog_log')) as unknown[])).toContain('vorna-sales-2026-02-03.csv');
  });

  it('names the seller of a sale made on this computer, whose document has an operator but no creator', async () => {
    const at = new Date(2026, 1, 3, 10).toISOString();
    await putDocs(engine, 'sales', {
      till: { reference: 'R-TILL', total: 500, created_at: at, operator: { id: 'u1', name: 'Chika Eze', role: 'cashier' } },
      cloud: { reference: 'R-CLOUD', total: 500, created_at: at, creator: 'Bola', operator: { id: 'u2', name: 'Other' } },
    });
    await saveTo('sellers.csv');
    const rows = readCsv(readFileSync((await exportToFile(engine, bridge, 'sales', { fromDay: '2026-02-03', toDay: '2026-02-03' })).path as string, 'utf8'));
    expect(rows.slice(1).map((r) => [r[0], r[2]]).sort()).toEqual([['R-CLOUD', 'Bola'], ['R-TILL', 'Chika Eze']]);
  });

  it('reports a cancelled dialog as no path and a save that wrote nothing as a failure', async () => {
    expect(await exportToFile(engine, { saveFileText: async () => null }, 'customers')).toEqual({ path: null, count: 0 });
    const silent = { saveFileText: async () => undefined as unknown as string };
    await expect(exportToFile(engine, silent, 'customers')).rejects.toThrow('The file could not be saved.');
    await expect(
      exportToFile(engine, { saveFileText: () => Promise.reject('Could not write the file: No space left on device') }, 'customers'),
    ).rejects.toBe('Could not write the file: No space left on device');
  });
});
