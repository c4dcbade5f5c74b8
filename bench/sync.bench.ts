// Sync throughput on loopback: 10,000 queued commands pushed to the cloud stand-in, then the
// 10,000 changes they cause pulled back, on a real SQLCipher file through the command host.
//
// The queue is filled straight through SQL (10,000 "customer.create" commands with their effects
// and documents, as the queue would have written them), so the measurement is the sync path
// alone. Every sync request is observed; the time spent inside requests (network, and the
// stand-in's own work, which runs in this process) is reported against the rest of the pass, which
// is the page-side client and the engine's database work.
//
// Run with bench/sync.sh (vitest bench rooted in web/). BENCH_COMMANDS sets the number of commands
// (default 10000), BENCH_PAGE the change page size (default: the stand-in's, 500).
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { LocalEngine } from '../web/data/engine/engine';
import { storeCommands } from '../web/data/planners';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { SyncClient } from '../web/data/sync/client';
import { DeviceAuth, type DeviceKey } from '../web/data/sync/device';
import { pendingCount } from '../web/data/sync/engine-ops';
import { pull, push, type PassCounts } from '../web/data/sync/protocol';
import type { RequestObservation } from '../web/data/sync/transport';
import { nodeDevice, registerDevice, seedOwner } from '../web/test/cloud/fixtures';
import { startCloud } from '../web/test/cloud/server';
import { startHost } from '../web/test/support/host';

const COMMANDS = Number(process.env.BENCH_COMMANDS ?? 10_000);
const PAGE = process.env.BENCH_PAGE ? Number(process.env.BENCH_PAGE) : null;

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
await invokeCommand('db_open', { path: 'sync-bench.db', key: '7'.repeat(64) });

afterAll(async () => {
  setTransport(null);
  await cloud.close();
  await host.close();
});

const owner = seedOwner(cloud);
// A key made in Node: the bench measures sync, not the keychain.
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

const counts = (): PassCounts => ({ pushed: 0, applied: 0, adjusted: 0, attention: 0, rejected: 0, pulled: 0, snapshotTaken: false });
// The first pass: an empty snapshot and a cursor.
await pull(engine, client, counts());

let rounds = 0;
// n pending "customer.create" commands, each with its create effect and visible document.
async function fillQueue(n: number): Promise<void> {
  rounds += 1;
  const seq0 = Number((await engine.getMeta('device_seq')) ?? 0);
  const prefix = `r${rounds}c`;
  await engine.driver.transaction(async (tx) => {
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator)
       SELECT ? + i, printf('00000000-0000-7%03d-8000-%012d', ?, i), 'customer.create',
         json_object('customer_id', ? || i, 'name', 'Customer ' || i, 'phone_no', printf('080%08d', i)),
         '2025-06-01T08:00:00.000Z', 'pending', '2025-06-01T08:00:00.000Z', '{"id":"u1","name":"Ada"}'
       FROM n`,
      [n, seq0, rounds, prefix],
    );
    await tx.run(
      `INSERT INTO effects (seq, idx, collection, doc_id, effect)
       SELECT seq, 0, 'customers', json_extract(payload, '$.customer_id'),
         json_object('op', 'create', 'collection', 'customers', 'id', json_extract(payload, '$.customer_id'),
           'data', json_object('name', json_extract(payload, '$.name'), 'phone_no', json_extract(payload, '$.phone_no'), 'orders', json('[]')))
       FROM commands WHERE seq > ?`,
      [seq0],
    );
    await tx.run(
      `INSERT INTO docs (collection, id, data)
       SELECT 'customers', json_extract(effect, '$.id'), json_extract(effect, '$.data') FROM effects WHERE seq > ?`,
      [seq0],
    );
    await tx.run("INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", [
      String(seq0 + n),
    ]);
  });
}

interface Phase {
  ms: number;
  inRequests: number;
  requests: number;
  items: number;
  calls: number;
}

async function phase(work: (c: PassCounts) => Promise<void>, pick: (c: PassCounts) => number): Promise<Phase> {
  const c = counts();
  inRequests = 0;
  requests = 0;
  nativeCalls = 0;
  const start = performance.now();
  await work(c);
  return { ms: performance.now() - start, inRequests, requests, items: pick(c), calls: nativeCalls };
}

async function round(n: number): Promise<{ push: Phase; pull: Phase }> {
  await fillQueue(n);
  const pushed = await phase((c) => push(engine, client, c), (c) => c.applied);
  if (pushed.items !== n || (await pendingCount(engine)) !== 0) throw new Error(`pushed ${pushed.items} of ${n}`);
  const pulled = await phase((c) => pull(engine, client, c, { changesPageSize: PAGE }), (c) => c.pulled);
  if (pulled.items !== n) throw new Error(`pulled ${pulled.items} of ${n}`);
  return { push: pushed, pull: pulled };
}

function report(name: string, p: Phase): void {
  const rest = p.ms - p.inRequests;
  console.log(
    `${name}: ${p.items} in ${(p.ms / 1000).toFixed(2)} s = ${Math.round(p.items / (p.ms / 1000))}/s over ${p.requests} requests; ` +
      `client and engine ${((rest / p.ms) * 100).toFixed(0)}% (${(rest / 1000).toFixed(2)} s), ` +
      `requests incl. the stand-in ${((p.inRequests / p.ms) * 100).toFixed(0)}% (${(p.inRequests / 1000).toFixed(2)} s); ` +
      `${p.calls} native calls (${(p.calls / Math.max(1, p.items)).toFixed(2)} per item)`,
  );
}

const big = await round(COMMANDS);
report(`push ${COMMANDS} queued commands (batches of 50)`, big.push);
report(`pull ${COMMANDS} changes`, big.pull);

const OPTIONS = { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 };
describe('sync on loopback', () => {
  bench('push and pull 1,000 commands', async () => {
    await round(1000);
  }, OPTIONS);
});
