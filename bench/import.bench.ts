// Product import at two sizes, through the command host on real SQLCipher files: a file of N rows
// into a store that already holds N products (half the rows update products already there, half
// are new, each new one with a barcode), for N = 10,000 and 50,000. Each size gets a store of its
// own, and on it:
//   - a name search of the product list before the import (the store's statistics taken, as a
//     store open for a while has them),
//   - the preview (parse, read the products, plan),
//   - the import as the product list's dialog runs it (the catalogue service's `import`), with the
//     product list open behind the dialog: told of a change, it reads its first page again, at
//     most once per 120 ms as the page's query cache does,
//   - the same name search straight after.
// The larger import is set against the smaller, and each search after against the one before.
// The smaller size's commands are also queued one by one with `enqueue` on a third store: the
// cost of the commands themselves, without the import around them.
//
// The machine may be shared: the sizes take turns, BENCH_REPEAT times (default 2), each time on new
// stores, and the ratio is worked from each size's quickest import.
//
// Run with bench/import.sh. BENCH_SIZES (default "10000,50000") sets the sizes; BENCH_RUNS the
// timed searches per store (default 15).
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { OfflineCatalogueService, createPayload, setEngineOperator } from '../web/data/catalogue';
import { LocalEngine } from '../web/data/engine/engine';
import type { Doc } from '../web/data/engine/types';
import { existingProducts, importProductsOffline, parseProductCsv, planProductImport, type ImportResult } from '../web/data/import';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { storeCommands } from '../web/data/planners';
import { enqueue } from '../web/data/queue/enqueue';
import { listCategories, queryInventory } from '../web/data/stock';
import { startHost } from '../web/test/support/host';

const SIZES = (process.env.BENCH_SIZES ?? '10000,50000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 15);
const REPEAT = Number(process.env.BENCH_REPEAT ?? 2);

const host = await startHost();
setTransport(host.transport);

let t = Date.parse('2025-06-01T08:00:00Z');
const clock = { now: () => (t += 1) };

// Names as a shop's list has them: a kind, a size and a maker, numbered so each is one product.
// The file's new products are of other kinds, so a search finds the same products before and
// after the import: what changes is only the state the import leaves the store in.
const KINDS = ['Rice', 'Beans', 'Garri', 'Sugar', 'Milk', 'Soap', 'Bread', 'Oil', 'Salt', 'Tea', 'Cola', 'Water', 'Biscuit', 'Noodles', 'Pepper', 'Tomato paste', 'Yam flour', 'Eggs', 'Juice', 'Malt'];
const NEW_KINDS = ['Detergent', 'Toothpaste', 'Candles', 'Matches', 'Batteries', 'Razor blades', 'Body lotion', 'Sardines', 'Cornflakes', 'Semovita'];
const SIZES_OF = ['1kg', '5kg', '50cl', '75cl', 'small', 'large', 'pack', 'carton'];
const MAKERS = ['Ayo', 'Golden', 'Mama', 'Star', 'Prime', 'Royal', 'Sunny', 'Delta', 'Eko', 'Zenith', 'Unity', 'Harvest'];
const named = (kinds: readonly string[], i: number) => `${kinds[i % kinds.length]} ${SIZES_OF[(i >> 2) % SIZES_OF.length]} ${MAKERS[(i >> 4) % MAKERS.length]} ${i}`;
const nameOf = (i: number) => named(KINDS, i);

async function openStore(name: string, products: number): Promise<LocalEngine> {
  await invokeCommand('db_open', { path: name, key: '6'.repeat(64) });
  const driver = new DbDriver();
  const engine = await LocalEngine.open({ driver, deviceId: 'bench-device-1', commands: storeCommands, clock });
  setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
  const names = JSON.stringify(Array.from({ length: products }, (_, i) => nameOf(i)));
  await driver.transaction(async (tx) => {
    await tx.run("INSERT INTO docs (collection, id, data) VALUES ('categories', 'c0', json_object('name', 'general'))");
    await tx.run(
      `INSERT INTO docs (collection, id, data)
       SELECT 'inventory_items', printf('p%06d', key), json_object('name', value, 'SKU', 'SKU-' || key,
         'barcode_ref', printf('20%010d', key), 'price', 50000 + key, 'quantity_in_stock', 10, 'category_id', 'c0')
       FROM json_each(?)`,
      [names],
    );
  });
  // A store in use has had its statistics taken.
  await driver.run('ANALYZE');
  return engine;
}

// Every other row names a product already in the store at a new price; the rest are new.
function fileOf(rows: number): string {
  const lines = ['Name,Price,Stock,Category,Unit,Barcode'];
  for (let i = 0; i < rows; i++) {
    lines.push(
      i % 2 === 0
        ? `${nameOf(i)},${600 + (i % 40)},10,,,`
        : `${named(NEW_KINDS, rows + i)},"₦${(1000 + i).toLocaleString('en-NG')}.50",${i % 30},,pcs,${`30${String(i).padStart(10, '0')}`}`,
    );
  }
  return lines.join('\r\n') + '\r\n';
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(x < 10 ? 2 : 0)} ms`;
const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;

// A person looking a product up by name: one product's full name, and a word many names share.
const SEARCHES = (n: number) => [
  { label: 'one product by its name', text: nameOf(Math.floor(n / 3) * 2 + 1) },
  { label: 'a word many share ("noodles")', text: 'noodles' },
];

async function searchTimes(engine: LocalEngine, n: number): Promise<number[]> {
  const out: number[] = [];
  for (const { text } of SEARCHES(n)) {
    const times: number[] = [];
    await queryInventory(engine, { search: text, limit: 20 });
    for (let r = 0; r < RUNS; r++) {
      const start = performance.now();
      await queryInventory(engine, { search: text, limit: 20 });
      times.push(performance.now() - start);
    }
    out.push(median(times));
  }
  return out;
}

interface Measure {
  n: number;
  preview: number;
  importMs: number;
  result: ImportResult;
  before: number[];
  after: number[];
  listReads: number;
  applyMs: number;
  batchMs: readonly [number, number];
}

async function measure(n: number, run: number): Promise<Measure> {
  const engine = await openStore(`import-bench-${n}-${run}.db`, n);
  const service = new OfflineCatalogueService({ engine, business: { id: 's1' }, importer: importProductsOffline });
  const file = fileOf(n);
  const before = await searchTimes(engine, n);

  let start = performance.now();
  planProductImport(parseProductCsv(file), await existingProducts(engine), { updateExisting: true });
  const preview = performance.now() - start;

  const form = new FormData();
  form.append('file', new File([file], 'products.csv', { type: 'text/csv' }));
  form.append('update_existing', '1');
  form.append('set_stock', '0');
  // The product list behind the dialog.
  let listReads = 0;
  let due: ReturnType<typeof setTimeout> | null = null;
  let reading: Promise<unknown> = Promise.resolve();
  const stop = engine.subscribe((event) => {
    if (due !== null || !event.collections.includes('inventory_items')) return;
    due = setTimeout(() => {
      due = null;
      listReads++;
      reading = Promise.all([queryInventory(engine, { limit: 20 }), listCategories(engine)]);
    }, 120);
  });
  // When each batch of rows landed: a batch that costs more the more the store holds shows here.
  const landed: number[] = [];
  start = performance.now();
  const { result } = (await service.inventory.import(form, false, () => landed.push(performance.now()))) as { result: ImportResult };
  const importMs = performance.now() - start;
  const batches = landed.slice(1).map((at, i) => at - landed[i]);
  const tenth = Math.max(1, Math.floor(batches.length / 10));
  const batchMs = [median(batches.slice(0, tenth)), median(batches.slice(-tenth))] as const;
  const applyMs = landed[landed.length - 1] - landed[0];
  await new Promise((resolve) => setTimeout(resolve, 150));
  await reading;
  stop();

  const after = await searchTimes(engine, n);
  return { n, preview, importMs, applyMs, batchMs, result, before, after, listReads };
}

const results: Measure[] = [];
for (let run = 0; run < REPEAT; run++) for (const n of SIZES) results.push(await measure(n, run));
const quickest = SIZES.map((n) => results.filter((m) => m.n === n).reduce((a, b) => (b.importMs < a.importMs ? b : a)));

// The smaller size's commands, queued one by one.
const small = SIZES[0];
const direct = await openStore(`import-direct-${small}.db`, small);
const plan = planProductImport(parseProductCsv(fileOf(small)), await existingProducts(direct));
let start = performance.now();
for (const row of plan.creates) {
  const input: Doc = { name: row.name, description: row.description, price: row.price, cost_price: row.costPrice, quantity_in_stock: row.quantity };
  Object.assign(input, { reorder_point: row.reorderPoint, reorder_quantity: row.reorderQuantity, unit_of_measure: row.unit, category_id: 'c0', barcode_ref: row.barcode });
  await enqueue(direct, 'inventory.create', createPayload(input));
}
for (const u of plan.updates) await enqueue(direct, 'inventory.update', { item_id: u.id, ...(u.fields as Doc) });
const directTime = performance.now() - start;

for (const m of results) {
  console.log(
    `${m.n} rows into ${m.n} products: preview ${ms(m.preview)}, import ${ms(m.importMs)} ` +
      `(created ${m.result.created}, updated ${m.result.updated}, failed ${m.result.failed}; the product list read ${m.listReads} times)`,
  );
  console.log(`  of which the batches ${ms(m.applyMs)}: a batch of rows took ${ms(m.batchMs[0])} in the first tenth, ${ms(m.batchMs[1])} in the last`);
  SEARCHES(m.n).forEach((s, i) => {
    console.log(`  search "${s.text}" (${s.label}), median of ${RUNS}: before ${ms(m.before[i])}, after ${ms(m.after[i])} (${ratio(m.after[i], m.before[i])})`);
  });
}
console.log(`${small} rows' commands queued one by one with enqueue: ${ms(directTime)} (the quickest import is ${ratio(quickest[0].importMs, directTime)} of it)`);
for (let i = 1; i < quickest.length; i++) {
  const [a, b] = [quickest[0], quickest[i]];
  console.log(
    `${b.n} rows against ${a.n} (${ratio(b.n, a.n)} the rows), quickest of ${REPEAT}: import ${ratio(b.importMs, a.importMs)} (${ms(b.importMs)} against ${ms(a.importMs)}), ` +
      `preview ${ratio(b.preview, a.preview)}`,
  );
}

afterAll(async () => {
  setTransport(null);
  await host.close();
});

const FILE = fileOf(small);
describe(`import preview of ${small} rows`, () => {
  bench('parse and plan against the store', async () => {
    planProductImport(parseProductCsv(FILE), await existingProducts(direct));
  }, { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 });
});
