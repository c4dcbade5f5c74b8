// Linking on loopback: an offline store holding BENCH_SALES sales of BENCH_PRODUCTS products
// (defaults 100,000 and 10,000) linked to an empty business on the cloud stand-in, on a real
// SQLCipher file through the command host; then, in the same run, the ordinary sync push of a
// tenth as many new commands from the linked store, so the two rates can be compared.
//
// The queue is filled straight through SQL ("inventory.create" then "sale.create" commands, each
// with the effect that makes its document, and each sale with its receipt reference), so the
// measurement is the link alone: begin, every push of 200, the snapshot that closes the pass, and
// completion. The sales' stock effects are
// left out locally; the stand-in still applies each sale to its own stock.
//
// Run with bench/link.sh (vitest bench rooted in web/).
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { LocalEngine } from '../web/data/engine/engine';
import { linkToCloud } from '../web/data/link/link';
import { storeCommands } from '../web/data/planners';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { SyncClient } from '../web/data/sync/client';
import { DeviceAuth, type DeviceKey } from '../web/data/sync/device';
import { pendingCount } from '../web/data/sync/engine-ops';
import { push, type PassCounts } from '../web/data/sync/protocol';
import type { RequestObservation } from '../web/data/sync/transport';
import { nodeDevice, registerDevice, seedOwner } from '../web/test/cloud/fixtures';
import { startCloud } from '../web/test/cloud/server';
import { startHost } from '../web/test/support/host';

const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const PRODUCTS = Number(process.env.BENCH_PRODUCTS ?? 10_000);

const host = await startHost();
// Every database statement is one round trip to the native side, so the calls are counted too.
let nativeCalls = 0;
setTransport({
  invoke: (cmd, args) => {
    nativeCalls += 1;
    return host.transport.invoke(cmd, args);
  },
});
const cloud = await startCloud();
await invokeCommand('db_open', { path: 'link-bench.db', key: '5'.repeat(64) });

afterAll(async () => {
  setTransport(null);
  await cloud.close();
  await host.close();
});

const owner = seedOwner(cloud);
// A key made in Node: the bench measures linking, not the keychain.
const device = nodeDevice('bench-device');
await registerDevice(cloud, owner, device);
const key: DeviceKey = { publicKey: async () => device.publicKey, sign: async (m) => device.sign(m) };

let t = Date.parse('2025-06-01T08:00:00Z');
const engine = await LocalEngine.open({ driver: new DbDriver(), deviceId: device.deviceId, commands: storeCommands, clock: { now: () => (t += 1) } });

let inRequests = 0;
let requests = 0;
const observer = (o: RequestObservation) => {
  inRequests += o.ms;
  requests += 1;
};
const fetch = (url: string, init: RequestInit) => globalThis.fetch(url, init);
const auth = new DeviceAuth({ apiBase: cloud.apiBase, businessId: owner.businessId, deviceId: device.deviceId, key, fetch });
const client = new SyncClient({
  apiBase: cloud.apiBase,
  clientId: 'BENCHCLIENT00001',
  businessId: owner.businessId,
  tokenProvider: () => auth.getToken(),
  fetch,
  timeoutMs: 60000,
  observer,
});

let rounds = 0;
// `products` pending "inventory.create" commands, then `sales` pending "sale.create" commands of
// one unit each, with their create effects and visible documents.
async function fillQueue(products: number, sales: number): Promise<void> {
  rounds += 1;
  const seq0 = Number((await engine.getMeta('device_seq')) ?? 0);
  const p = `r${rounds}p`;
  const s = `r${rounds}s`;
  await engine.driver.transaction(async (tx) => {
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator)
       SELECT ? + i, printf('00000000-0000-7%03d-8000-%012d', ?, i), 'inventory.create',
         json_object('item_id', ? || i, 'name', 'Product ' || i, 'price', 100 + i % 900, 'quantity_in_stock', 1000000, 'SKU', 'SKU-' || ? || i),
         '2025-06-01T08:00:00.000Z', 'pending', '2025-06-01T08:00:00.000Z', '{"id":"u1","name":"Ada"}'
       FROM n`,
      [products, seq0, rounds, p, p],
    );
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator)
       SELECT ? + i, printf('00000000-0000-7%03d-9000-%012d', ?, i), 'sale.create',
         json_object('sale_id', ? || i, 'items', json_array(json_object('item_id', ? || (1 + i % ?), 'quantity', 1)),
           'payment', json_object('method', 'cash', 'amount', 1000)),
         '2025-06-01T09:00:00.000Z', 'pending', '2025-06-01T09:00:00.000Z', '{"id":"u1","name":"Ada"}'
       FROM n`,
      [sales, seq0 + products, rounds, s, p, products],
    );
    await tx.run(
      `INSERT INTO effects (seq, idx, collection, doc_id, effect)
       SELECT seq, 0,
         CASE type WHEN 'inventory.create' THEN 'inventory_items' ELSE 'sales' END,
         CASE type WHEN 'inventory.create' THEN json_extract(payload, '$.item_id') ELSE json_extract(payload, '$.sale_id') END,
         json_object('op', 'create',
           'collection', CASE type WHEN 'inventory.create' THEN 'inventory_items' ELSE 'sales' END,
           'id', CASE type WHEN 'inventory.create' THEN json_extract(payload, '$.item_id') ELSE json_extract(payload, '$.sale_id') END,
           'data', CASE type WHEN 'inventory.create'
             THEN json_object('name', json_extract(payload, '$.name'), 'price', json_extract(payload, '$.price') * 100, 'quantity_in_stock', 1000000)
             ELSE json_object('items', json_extract(payload, '$.items'), 'total', 100000, 'status', 'completed',
               'local_ref', printf('R%03d-%07d', ?, seq)) END)
       FROM commands WHERE seq > ?`,
      [rounds, seq0],
    );
    // Each sale keeps its receipt reference beside it, as the till records it.
    await tx.run(
      `INSERT INTO local_refs (collection, id, ref, operator)
       SELECT 'sales', doc_id, json_extract(effect, '$.data.local_ref'), '{"id":"u1","name":"Ada"}'
       FROM effects WHERE seq > ? AND collection = 'sales'`,
      [seq0],
    );
    await tx.run(
      `INSERT INTO docs (collection, id, data)
       SELECT json_extract(effect, '$.collection'), json_extract(effect, '$.id'), json_extract(effect, '$.data') FROM effects WHERE seq > ?`,
      [seq0],
    );
    await tx.run("INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", [
      String(seq0 + products + sales),
    ]);
  });
}

function report(name: string, records: number, ms: number): number {
  const rate = records / (ms / 1000);
  const rest = ms - inRequests;
  console.log(
    `${name}: ${records} in ${(ms / 1000).toFixed(2)} s = ${Math.round(rate)}/s over ${requests} requests; ` +
      `client and engine ${((rest / ms) * 100).toFixed(0)}% (${(rest / 1000).toFixed(2)} s), ` +
      `requests incl. the stand-in ${((inRequests / ms) * 100).toFixed(0)}% (${(inRequests / 1000).toFixed(2)} s); ` +
      `${nativeCalls} native calls (${(nativeCalls / Math.max(1, records)).toFixed(2)} per record)`,
  );
  return rate;
}

await fillQueue(PRODUCTS, SALES);
const total = await pendingCount(engine);
inRequests = 0;
requests = 0;
nativeCalls = 0;
let start = performance.now();
const linked = await linkToCloud({
  engine,
  client,
  deviceId: device.deviceId,
  apiBase: cloud.apiBase,
  clientId: 'BENCHCLIENT00001',
  userToken: owner.accessToken,
  businessId: owner.businessId,
  fetch,
});
const linkMs = performance.now() - start;
if (linked.pending !== 0 || linked.applied !== total) throw new Error(`linked ${linked.applied} of ${total}`);
const linkRate = report(`link ${PRODUCTS} products and ${SALES} sales (batches of 200, closing snapshot included)`, total, linkMs);

// The linked store goes on selling: a tenth as much, pushed the ordinary way.
const more = { products: Math.max(1, Math.round(PRODUCTS / 10)), sales: Math.round(SALES / 10) };
await fillQueue(more.products, more.sales);
const counts: PassCounts = { pushed: 0, applied: 0, adjusted: 0, attention: 0, rejected: 0, pulled: 0, snapshotTaken: false };
inRequests = 0;
requests = 0;
nativeCalls = 0;
start = performance.now();
await push(engine, client, counts);
const pushMs = performance.now() - start;
if (counts.applied !== more.products + more.sales) throw new Error(`pushed ${counts.applied} of ${more.products + more.sales}`);
const pushRate = report(`sync push of ${more.products + more.sales} commands (batches of 50)`, counts.applied, pushMs);
console.log(`link rate / push rate: ${(linkRate / pushRate).toFixed(2)}`);

const OPTIONS = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };
describe('link on loopback', () => {
  bench('measured above', () => undefined, OPTIONS);
});
