// Product import on a store that already holds 10,000 products, through the command host on a real
// SQLCipher file: the preview of a 10,000-row file (half the rows update products already there,
// half are new), then applying it. Each is set against the planner commands run directly: the
// same "inventory.create" and "inventory.update" payloads queued one by one with `enqueue` on a
// second store filled the same way.
//
// Run with bench/import.sh. BENCH_ROWS sets the rows of the file and the products already there
// (default 10000); BENCH_RUNS the number of timed previews (default 5).
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { LocalEngine } from '../web/data/engine/engine';
import type { Doc } from '../web/data/engine/types';
import { applyProductImport, existingProducts, parseProductCsv, planProductImport } from '../web/data/import';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { storeCommands } from '../web/data/planners';
import { enqueue } from '../web/data/queue/enqueue';
import { createPayload } from '../web/data/catalogue/service';
import { startHost } from '../web/test/support/host';

const ROWS = Number(process.env.BENCH_ROWS ?? 10_000);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

const host = await startHost();
setTransport(host.transport);

let t = Date.parse('2025-06-01T08:00:00Z');
const clock = { now: () => (t += 1) };

async function openStore(name: string): Promise<LocalEngine> {
  await invokeCommand('db_open', { path: name, key: '6'.repeat(64) });
  const driver = new DbDriver();
  const engine = await LocalEngine.open({ driver, deviceId: 'bench-device-1', commands: storeCommands, clock });
  engine.setOperator({ id: 'u1', name: 'Ada', role: 'owner' });
  await driver.transaction(async (tx) => {
    await tx.run("INSERT INTO docs (collection, id, data) VALUES ('categories', 'c0', json_object('name', 'general'))");
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO docs (collection, id, data)
       SELECT 'inventory_items', printf('p%06d', i), json_object('name', 'Old product ' || i, 'SKU', 'SKU-' || i,
         'price', 50000 + i, 'quantity_in_stock', 10, 'category_id', 'c0')
       FROM n`,
      [ROWS - 1],
    );
  });
  return engine;
}

// Every other row names a product already in the store at a new price; the rest are new.
const lines = ['Name,Price,Stock,Category,Unit'];
for (let i = 0; i < ROWS; i++) {
  lines.push(i % 2 === 0 ? `Old product ${i},${600 + (i % 40)},10,,` : `New product ${i},"₦${(1000 + i).toLocaleString('en-NG')}.50",${i % 30},,pcs`);
}
const FILE = lines.join('\r\n') + '\r\n';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(0)} ms`;

// ---- the import: preview, then apply ----
const engine = await openStore('import-bench.db');
const previewTimes: number[] = [];
let preview = { parse: parseProductCsv(''), plan: planProductImport(parseProductCsv(''), []) };
for (let r = 0; r < RUNS; r++) {
  const start = performance.now();
  const parse = parseProductCsv(FILE);
  const plan = planProductImport(parse, await existingProducts(engine));
  previewTimes.push(performance.now() - start);
  preview = { parse, plan };
}
const { parse, plan } = preview;
let start = performance.now();
const result = await applyProductImport({ engine, ensureCategory: async () => 'c0' }, parse, plan);
const applyTime = performance.now() - start;

// ---- the same commands queued one by one on a second store ----
const direct = await openStore('import-direct.db');
start = performance.now();
for (const row of plan.creates) {
  await enqueue(
    direct,
    'inventory.create',
    createPayload({ name: row.name, description: row.description, price: row.price, cost_price: row.costPrice, quantity_in_stock: row.quantity, reorder_point: row.reorderPoint, reorder_quantity: row.reorderQuantity, unit_of_measure: row.unit, category_id: 'c0' }),
  );
}
for (const u of plan.updates) await enqueue(direct, 'inventory.update', { item_id: u.id, ...(u.fields as Doc) });
const directTime = performance.now() - start;

console.log(`store of ${ROWS} products, file of ${ROWS} rows: ${plan.creates.length} to add, ${plan.updates.length} to update`);
console.log(`preview (parse, read the products, plan), median of ${RUNS}: ${ms(median(previewTimes))}`);
console.log(`apply: ${ms(applyTime)} (created ${result.created}, updated ${result.updated}, failed ${result.failed})`);
console.log(`the same commands queued one by one with enqueue: ${ms(directTime)} (apply is ${(applyTime / directTime).toFixed(2)}x)`);

afterAll(async () => {
  setTransport(null);
  await host.close();
});

describe(`import preview of ${ROWS} rows`, () => {
  bench('parse and plan against the store', async () => {
    planProductImport(parseProductCsv(FILE), await existingProducts(direct));
  }, { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 });
});
