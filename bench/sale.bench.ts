// One "sale.create" on a store that already holds 100,000 sales (an offline store, so every earlier
// sale is still a pending command with its effects, stock movement and receipt reference), and one
// page of the product list, on a real SQLCipher file through the command host.
//
// Each is measured against the same calls sent straight to the host: the calls of one run are
// recorded at the invoke layer and replayed (for a sale, its one read and its one write, with the
// sequence number, command id and sale id renumbered so every replay is a new sale, and without
// the version check, which a replay would always fail). The difference is the cost of planning
// and of the page-side engine.
//
// Run with bench/sale.sh (vitest bench rooted in web/ so the page's modules resolve). It prints the
// median and 95th percentile of each measurement, then vitest's own table. BENCH_SALES sets the
// number of sales already in the store (default 100000), BENCH_RUNS the number of timed runs.
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { LocalEngine } from '../web/data/engine/engine';
import { storeCommands } from '../web/data/planners';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand, type InvokeFn } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { enqueue } from '../web/data/queue/enqueue';
import { queryInventory } from '../web/data/stock/queries';
import { startHost } from '../web/test/support/host';

const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const RUNS = Number(process.env.BENCH_RUNS ?? 300);
const PRODUCTS = 2000;

const host = await startHost();
setTransport(host.transport);
await invokeCommand('db_open', { path: 'busy.db', key: '5'.repeat(64) });

// Records every database command the engine sends, in order.
type Call = [string, Record<string, unknown> | undefined];
let recording: Call[] | null = null;
const recordingInvoke: InvokeFn = (name, args) => {
  recording?.push([name, args]);
  return invokeCommand(name, args);
};

let t = Date.parse('2025-06-01T08:00:00Z');
const clock = { now: () => t };
const driver = new DbDriver(recordingInvoke);
const engine = await LocalEngine.open({ driver, deviceId: 'bench-device-1', commands: storeCommands, clock });
engine.setOperator({ id: 'u1', name: 'Ada', role: 'cashier' });

// ---- fill the store ----
await driver.transaction(async (tx) => {
  await tx.run(
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
     INSERT INTO docs (collection, id, data)
     SELECT 'inventory_items', printf('p%05d', i), json_object('name', 'Product ' || i, 'SKU', 'SKU-' || i,
       'price', 500 + (i % 50) * 100, 'quantity_in_stock', 1000000, 'reorder_point', 5, 'category_id', 'c' || (i % 20))
     FROM n`,
    [PRODUCTS - 1],
  );
  await tx.run(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
     INSERT INTO docs (collection, id, data)
     SELECT 'sales', printf('s%07d', i), json_object(
       'items', json_array(json_object('item_id', printf('p%05d', i % ${PRODUCTS}), 'name', 'Product', 'sku', NULL,
         'quantity', 1 + i % 3, 'price', 1500, 'discount', NULL, 'subtotal', (1 + i % 3) * 1500)),
       'subtotal', (1 + i % 3) * 1500, 'total_discount', 0, 'total', (1 + i % 3) * 1500,
       'payment', json_object('method', CASE WHEN i % 2 = 0 THEN 'cash' ELSE 'transfer' END, 'amount', 5000),
       'change', 0, 'status', 'completed', 'source', 'pos',
       'operator', json_object('id', 'u1', 'name', 'Ada'),
       'reference', 'DBENC-' || i, 'local_ref', 'DBENC-' || i, 'customer_info', NULL,
       'created_at', strftime('%Y-%m-%dT%H:%M:%fZ', 1704067200 + i * 300, 'unixepoch'), '_local', json('true'))
     FROM n`,
    [SALES],
  );
  await tx.run(
    `INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator)
     SELECT CAST(substr(id, 2) AS INTEGER), printf('00000000-0000-7000-8000-%012d', CAST(substr(id, 2) AS INTEGER)), 'sale.create',
       json_object('sale_id', id), json_extract(data, '$.created_at'), 'pending', json_extract(data, '$.created_at'),
       '{"id":"u1","name":"Ada"}'
     FROM docs WHERE collection = 'sales'`,
  );
  await tx.run(
    `INSERT INTO effects (seq, idx, collection, doc_id, effect)
     SELECT CAST(substr(id, 2) AS INTEGER), 0, 'inventory_items', json_extract(data, '$.items[0].item_id'),
       json_object('op', 'inc', 'collection', 'inventory_items', 'id', json_extract(data, '$.items[0].item_id'),
         'field', 'quantity_in_stock', 'by', -json_extract(data, '$.items[0].quantity'))
     FROM docs WHERE collection = 'sales'
     UNION ALL
     SELECT CAST(substr(id, 2) AS INTEGER), 1, 'sales', id, json_object('op', 'create', 'collection', 'sales', 'id', id, 'data', json(data))
     FROM docs WHERE collection = 'sales'`,
  );
  await tx.run(
    `INSERT INTO stock_movements (command_id, item_id, sku, item_name, delta, quantity_after, kind, reference, ref_collection, ref_id, operator, at, at_ms)
     SELECT printf('00000000-0000-7000-8000-%012d', CAST(substr(id, 2) AS INTEGER)), json_extract(data, '$.items[0].item_id'), NULL, 'Product',
       -json_extract(data, '$.items[0].quantity'), 999999, 'sale', json_extract(data, '$.reference'), 'sales', id,
       '{"id":"u1","name":"Ada"}', json_extract(data, '$.created_at'),
       CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER) * 1000
     FROM docs WHERE collection = 'sales'`,
  );
  await tx.run(
    `INSERT INTO local_refs (collection, id, ref, operator)
     SELECT 'sales', id, json_extract(data, '$.reference'), '{"id":"u1","name":"Ada"}' FROM docs WHERE collection = 'sales'`,
  );
  await tx.run("INSERT INTO meta (key, value) VALUES ('device_seq', ?)", [String(SALES)]);
});
await driver.run('PRAGMA optimize');

afterAll(async () => {
  setTransport(null);
  await host.close();
});

// ---- the measured work ----
const SALE = {
  items: [
    { item_id: 'p00042', quantity: 2 },
    { item_id: 'p01234', quantity: 1 },
  ],
  payment: { method: 'cash', amount: 10000 },
};
let lastSeq = 0;
const sellOne = async () => {
  t += 1000;
  const r = await enqueue(engine, 'sale.create', SALE);
  lastSeq = r.seq;
  return r;
};
const listPage = () => queryInventory(engine, { limit: 50, offset: 100 });
const searchPage = () => queryInventory(engine, { search: 'Product 12', limit: 50 });

async function record<T>(fn: () => Promise<T>): Promise<{ calls: Call[]; result: T }> {
  recording = [];
  const result = await fn();
  const calls = recording;
  recording = null;
  return { calls, result };
}

const saleRun = await record(sellOne);
const rec = saleRun.result;
lastSeq = rec.seq;
const listCalls = (await record(listPage)).calls;
const searchCalls = (await record(searchPage)).calls;

// Renumbers a recorded sale so that its replay is a sale of its own.
let replays = 0;
function renumbered(calls: Call[]): Call[] {
  replays += 1;
  const seq = rec.seq + 10_000_000 + replays;
  const swap = (v: unknown): unknown => {
    if (v === rec.seq) return seq;
    // The device sequence keeps the engine's own value, so the engine's next sale still fits.
    if (v === String(rec.seq)) return String(lastSeq);
    if (typeof v === 'string') {
      return v
        .split(rec.commandId).join(`${rec.commandId.slice(0, 24)}${String(replays).padStart(12, '0')}`)
        .split(rec.payload.sale_id).join(`replay${String(replays).padStart(18, '0')}`);
    }
    return v;
  };
  const params = (list: unknown) => (Array.isArray(list) ? list.map(swap) : list);
  return calls.map(([name, args]) => {
    if (!args) return [name, args];
    const out: Record<string, unknown> = { ...args };
    if (Array.isArray(args.params)) out.params = params(args.params);
    if (Array.isArray(args.statements)) {
      out.statements = (args.statements as Array<{ sql: string; params?: unknown[] }>).map((s) => ({ ...s, params: params(s.params) }));
    }
    delete out.expect;
    return [name, out];
  });
}

async function replay(calls: Call[]): Promise<void> {
  for (const [name, args] of calls) await invokeCommand(name, args);
}

function stats(samples: number[]): string {
  const s = [...samples].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms (${s.length} runs)`;
}

// Runs the two alternately, so that neither gains from running on a warmer database.
async function timedPair(n: number, a: () => Promise<unknown>, b: () => Promise<unknown>): Promise<[number[], number[]]> {
  for (let i = 0; i < 10; i++) {
    await a();
    await b();
  }
  const ta: number[] = [];
  const tb: number[] = [];
  for (let i = 0; i < n; i++) {
    let start = performance.now();
    await a();
    ta.push(performance.now() - start);
    start = performance.now();
    await b();
    tb.push(performance.now() - start);
  }
  return [ta, tb];
}

const [saleTimes, saleReplayTimes] = await timedPair(RUNS, sellOne, () => replay(renumbered(saleRun.calls)));
const [listTimes, listReplayTimes] = await timedPair(RUNS, listPage, () => replay(listCalls));
const [searchTimes, searchReplayTimes] = await timedPair(RUNS, searchPage, () => replay(searchCalls));
const callNames = saleRun.calls.map(([name]) => name);
console.log(`store: ${SALES} sales, ${PRODUCTS} products; one sale.create makes ${callNames.length} host calls (${callNames.join(', ')})`);
console.log(`sale.create through the engine:  ${stats(saleTimes)}`);
console.log(`same statements through the host: ${stats(saleReplayTimes)}`);
console.log(`product list page (offset 100):  ${stats(listTimes)}`);
console.log(`same statements through the host: ${stats(listReplayTimes)}`);
console.log(`product search page:             ${stats(searchTimes)}`);
console.log(`same statements through the host: ${stats(searchReplayTimes)}`);

const OPTIONS = { iterations: 50, warmupIterations: 5, time: 0, warmupTime: 0 };
describe(`sale.create on a store of ${SALES} sales`, () => {
  bench('enqueue sale.create', async () => {
    await sellOne();
  }, OPTIONS);
  bench('same statements through the host', () => replay(renumbered(saleRun.calls)), OPTIONS);
});
describe('product list page', () => {
  bench('queryInventory', async () => {
    await listPage();
  }, OPTIONS);
  bench('same statements through the host', () => replay(listCalls), OPTIONS);
});
