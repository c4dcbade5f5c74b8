// An import stopped by a kill -9 of the program part way through the file, then the program started
// again over the same store: the import says how far it got, and importing the same file again
// adds exactly the rest.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openEngineAt } from '../../test/support/engine';
import { startHost, type Host } from '../../test/support/host';
import { setEngineOperator } from '../catalogue';
import type { LocalEngine } from '../engine';
import { getTransport, setTransport } from '../native/transport';
import { secureRandom, systemClock } from '../schema/ids';
import { applyProductImport, existingProducts, importStoppedText, lastImportStopped, parseProductCsv, planProductImport } from './products';

const root = mkdtempSync(path.join(tmpdir(), 'vorna-import-crash-'));
let host: Host;
afterAll(async () => {
  setTransport(null);
  await host?.close();
  rmSync(root, { recursive: true, force: true });
});

async function start(): Promise<LocalEngine> {
  host = await startHost({ root });
  setTransport(host.transport);
  const engine = await openEngineAt('shop.db', { clock: systemClock, random: secureRandom, deviceId: 'dev-import' });
  setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
  return engine;
}

async function importFile(engine: LocalEngine, text: string) {
  const parse = parseProductCsv(text);
  const plan = planProductImport(parse, await existingProducts(engine));
  return { plan, result: await applyProductImport({ engine, ensureCategory: async () => 'general' }, parse, plan) };
}

describe('an import killed part way', () => {
  it('tells of the rows it got through at the next visit, and the same file then adds the rest', async () => {
    const lines = ['Name,Price,Stock'];
    for (let i = 1; i <= 1000; i++) lines.push(`Product ${i},${100 + i},${i % 9}`);
    const file = lines.join('\r\n') + '\r\n';

    let engine = await start();
    expect(await lastImportStopped(engine)).toBeNull();
    // The program dies once the first chunk of rows has reached the store.
    const inner = getTransport();
    let commits = 0;
    setTransport({
      async invoke(cmd, args) {
        const answer = await inner.invoke(cmd, args);
        // A chunk reaches the store in one write call, or in a transaction's commit.
        if ((cmd === 'db_write' || cmd === 'db_commit') && ++commits === 1) {
          await host.kill();
          throw new Error('the program is gone');
        }
        return answer;
      },
    });
    await expect(importFile(engine, file)).rejects.toBeTruthy();

    engine = await start();
    const stopped = await lastImportStopped(engine);
    expect(stopped).toEqual({ done: 500, total: 1000 });
    expect(importStoppedText(stopped!)).toBe('The last import stopped after 500 of 1,000 rows.');
    expect(await existingProducts(engine)).toHaveLength(500);

    const again = await importFile(engine, file);
    expect(again.plan.creates).toHaveLength(500);
    expect(again.result).toMatchObject({ created: 500, updated: 0, skipped: 500, failed: 0 });
    expect(await existingProducts(engine)).toHaveLength(1000);
    expect(await lastImportStopped(engine)).toBeNull();
  }, 120_000);
});
