import { describe, expect, it, vi } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import type { FetchInit } from '../cloud/http';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import { openEngineAt } from '../../test/support/engine';
import type { CommandRecord } from '../queue/types';
import { SyncClient } from './client';
import {
  DeviceAuth,
  deviceIdFor,
  ensureRegistration,
  reRegisteringTokenProvider,
  SIGN_IN_AGAIN,
  type DeviceKey,
} from './device';
import { applyChanges, getCommand, pendingCount } from './engine-ops';
import { cutBatch, KNOWN_COLLECTIONS, NOT_APPLIED_YET, pull, push, takeSnapshot, type PassCounts } from './protocol';
import { backoffDelay, SyncRunner } from './runner';
import { syncRequest, TransportError, UNREADABLE_ANSWER } from './transport';
import { failure } from '../../test/support/failure';
import { storeCommands } from '../planners';

const BASE = 'https://api.test/api/v1';

interface Req {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: any;
}

type Route = (req: Req) => Response | Promise<Response> | unknown;

function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

// A programmable server: each route answers a value (sent as 200 JSON) or a Response.
function fakeServer(routes: Record<string, Route>) {
  const seen: Req[] = [];
  const fetch = async (url: string, init: FetchInit) => {
    const u = new URL(url);
    const req: Req = {
      method: init.method,
      path: u.pathname.replace('/api/v1', ''),
      query: Object.fromEntries(u.searchParams),
      headers: init.headers,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    seen.push(req);
    const route = routes[`${req.method} ${req.path}`];
    if (!route) return json(404, { detail: `no route ${req.method} ${req.path}` });
    const out = await route(req);
    return out instanceof Response ? out : json(200, out);
  };
  return { fetch, seen };
}

function client(fetch: ReturnType<typeof fakeServer>['fetch']) {
  return new SyncClient({ apiBase: BASE, clientId: 'CID', businessId: 'b1', tokenProvider: async () => 'DT', fetch });
}

const counts = (): PassCounts => ({ pushed: 0, applied: 0, adjusted: 0, attention: 0, rejected: 0, pulled: 0, snapshotTaken: false });

let files = 0;
async function freshEngine(): Promise<LocalEngine> {
  files += 1;
  return openEngineAt(`proto-${files}.db`, { clock: manualClock(), random: seededRandom(files), deviceId: 'dev-1' });
}

describe('sync request layer', () => {
  it.each([
    [json(401, { detail: 'expired' }), 'auth', 'expired', undefined],
    [json(403, {}), 'auth', 'HTTP 403', undefined],
    [json(429, {}, { 'retry-after': '7' }), 'rate_limited', 'HTTP 429', 7000],
    [json(429, {}, { 'retry-after': '0' }), 'rate_limited', 'HTTP 429', undefined],
    [json(429, {}), 'rate_limited', 'HTTP 429', undefined],
    [json(503, { detail: { code: 1 } }), 'server', '{"code":1}', undefined],
    [new Response('oops', { status: 404 }), 'client', 'HTTP 404', undefined],
    [new Response('{"results": [', { status: 200 }), 'server', UNREADABLE_ANSWER, undefined],
  ])('answer %#', async (res, kind, message, retryAfterMs) => {
    const e = await failure(syncRequest({ fetch: async () => res, url: `${BASE}/x`, method: 'GET', headers: {} }));
    expect(e).toBeInstanceOf(TransportError);
    expect([e.kind, e.message, e.retryAfterMs]).toEqual([kind, message, retryAfterMs]);
    expect(e.retryable).toBe(kind !== 'auth' && kind !== 'client');
  });

  it('reports network failures and observes every request', async () => {
    const seen: any[] = [];
    const e = await failure(
      syncRequest({ fetch: () => Promise.reject({}), url: 'u', method: 'GET', headers: {}, observer: (o) => seen.push(o) }),
    );
    expect([e.kind, e.message]).toEqual(['network', 'Network request failed']);
    await syncRequest({ fetch: async () => json(200, { a: 'é' }), url: 'u', method: 'POST', headers: {}, observer: (o) => seen.push(o) });
    expect(seen.map((o) => [o.method, o.status, o.ok, o.bytes, o.error])).toEqual([
      ['GET', 0, false, 0, 'Network request failed'],
      ['POST', 200, true, 10, null],
    ]);
  });
});

describe('device identity', () => {
  function key(): DeviceKey & { signed: string[] } {
    const signed: string[] = [];
    return { signed, publicKey: async () => 'PUB', sign: async (m) => (signed.push(m), `sig:${m}`) };
  }

  it('signs in with a signed challenge, shares the sign-in and renews a token about to expire', async () => {
    const clock = manualClock(1_000_000);
    let n = 0;
    const { fetch, seen } = fakeServer({
      'POST /sync/v2/auth/challenge': () => ({ challenge: `ch${++n}` }),
      'POST /sync/v2/auth/token': (r) => ({ access_token: `tok-${r.body.challenge}`, expires_in: 119 }),
    });
    const k = key();
    const auth = new DeviceAuth({ apiBase: BASE, businessId: 'b1', deviceId: 'd1', key: k, fetch, clock });
    expect(await Promise.all([auth.getToken(), auth.getToken()])).toEqual(['tok-ch1', 'tok-ch1']);
    expect(k.signed).toEqual(['vorna-sync-v2|b1|d1|ch1']);
    expect(seen[1].body).toEqual({ business_id: 'b1', device_id: 'd1', challenge: 'ch1', signature: 'sig:vorna-sync-v2|b1|d1|ch1' });
    expect(seen[0].headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' });
    clock.advance(58_000); // 61 s left
    expect(await auth.getToken()).toBe('tok-ch1');
    clock.advance(2_000); // 59 s left: too close
    expect(await auth.getToken()).toBe('tok-ch2');
    auth.invalidate();
    expect(await auth.getToken()).toBe('tok-ch3');
  });

  it('fails with auth when no token comes back', async () => {
    const { fetch } = fakeServer({ 'POST /sync/v2/auth/challenge': () => ({ challenge: 'c' }), 'POST /sync/v2/auth/token': () => ({}) });
    const e = await failure(new DeviceAuth({ apiBase: BASE, businessId: 'b', deviceId: 'd', key: key(), fetch }).getToken());
    expect([e.kind, e.message]).toEqual(['auth', 'No token returned']);
  });

  it('registers a forgotten device again, once, while online', async () => {
    let known = false;
    const { fetch } = fakeServer({
      'POST /sync/v2/auth/challenge': () => (known ? { challenge: 'c' } : json(404, { detail: 'Unknown device' })),
      'POST /sync/v2/auth/token': () => ({ access_token: 't', expires_in: 3600 }),
    });
    const auth = new DeviceAuth({ apiBase: BASE, businessId: 'b', deviceId: 'd', key: key(), fetch });
    const register = vi.fn(async () => {
      known = true;
    });
    let online = false;
    const provider = reRegisteringTokenProvider(auth, { isOnline: () => online, register });
    expect((await failure(provider())).status).toBe(404);
    online = true;
    expect(await Promise.all([provider(), provider()])).toEqual(['t', 't']);
    expect(register).toHaveBeenCalledTimes(1);
  });

  it('registers with the user session, refreshing it once on auth failure', async () => {
    const tokens: string[] = [];
    const { fetch, seen } = fakeServer({
      'POST /sync/v2/devices': (r) => {
        tokens.push(r.headers.Authorization);
        return r.headers.Authorization === 'Bearer fresh' ? json(201, {}) : json(401, { detail: 'expired' });
      },
    });
    const record: any = { accessToken: 'old', registeredDevices: { other: true } };
    const settings = { get: () => record, save: async (p: any) => Object.assign(record, p) };
    let fresh: string | null = 'fresh';
    const deps = {
      settings,
      apiBase: () => BASE,
      clientId: () => 'CID',
      fetch,
      refreshSession: async () => fresh,
      appInfo: async () => ({ platform: 'linux' }),
    };
    await ensureRegistration('b1', 'd1', key(), deps);
    expect(tokens).toEqual(['Bearer old', 'Bearer fresh']);
    expect(seen[0].body).toEqual({ device_id: 'd1', name: 'Vorna Desktop (linux)', platform: 'desktop', public_key: 'PUB' });
    expect(seen[0].headers).toMatchObject({ 'client-id': 'CID', 'X-Business-ID': 'b1' });
    expect(record.registeredDevices).toEqual({ other: true, b1: true });

    fresh = null;
    record.accessToken = 'old';
    expect((await failure(ensureRegistration('b2', 'd2', key(), deps))).message).toBe('expired');
    record.accessToken = undefined;
    expect((await failure(ensureRegistration('b2', 'd2', key(), deps))).message).toBe(SIGN_IN_AGAIN);
  });

  it('keeps one device id per business in the settings and the keychain', async () => {
    const record: any = { deviceIds: { b1: 'kept' } };
    const settings = { get: () => record, save: async (p: any) => Object.assign(record, p) };
    const keychain = new Map<string, string>([['device-id-b2', 'from-keychain']]);
    const deps = {
      settings,
      secretGet: async (n: string) => keychain.get(n) ?? null,
      secretSet: async (n: string, v: string) => keychain.set(n, v),
      newId: () => 'new-id',
    };
    expect(await deviceIdFor('b1', deps)).toBe('kept');
    expect(await deviceIdFor('b2', deps)).toBe('from-keychain');
    expect(await deviceIdFor('b3', { ...deps, secretGet: () => Promise.reject(new Error('locked')), secretSet: () => Promise.reject(new Error('locked')) })).toBe('new-id');
    expect(record.deviceIds).toEqual({ b1: 'kept', b2: 'from-keychain', b3: 'new-id' });
    expect(keychain.get('device-id-b1')).toBe('kept');
  });
});

describe('push', () => {
  useHost();

  const rec = (type: string, payload: Doc, seq: number): CommandRecord =>
    ({ seq, commandId: `c${seq}`, type, payload } as CommandRecord);

  it('never sends a command with the creation of a record it refers to', () => {
    const cut = (batch: CommandRecord[], linking: boolean) => cutBatch(batch, linking, storeCommands).map((c) => c.seq);
    const customerThenSale = [rec('customer.create', { customer_id: 'c1' }, 1), rec('sale.create', { customer_id: 'c1' }, 2)];
    expect(cut(customerThenSale, false)).toEqual([1]);
    expect(cut([rec('sale.create', { customer_id: 'c1' }, 2)], false)).toEqual([2]);
    const itemThenEdit = [
      rec('inventory.create', { item_id: 'i1' }, 1),
      rec('sale.create', { items: [{ item_id: 'i1' }] }, 2),
    ];
    expect(cut(itemThenEdit, true)).toEqual([1]);
    expect(cut(itemThenEdit, false)).toEqual([1, 2]);
    // Outside linking, only a product whose variant codes the server will give holds back what names it.
    const sizes = [{ combination: { Size: 'S' } }];
    const sellAfter = (product: Doc) => cut([rec('inventory.create', { item_id: 'i1', ...product }, 1), rec('sale.create', { items: [{ item_id: 'i1' }] }, 2)], false);
    expect([sellAfter({ variant_combinations: sizes }), sellAfter({ SKU: 'LOCAL-0000I1', variant_combinations: sizes }), sellAfter({ SKU: 'CAP', variant_combinations: sizes })]).toEqual([[1], [1], [1, 2]]);
    const categories = [
      rec('category.create', { category_id: 'k1' }, 1),
      rec('category.create', { category_id: 'k2' }, 2),
      rec('inventory.create', { item_id: 'i1', category_id: 'k2' }, 3),
    ];
    expect(cut(categories, false)).toEqual([1, 2]);
  });

  it('records the verdicts it gets and leaves the rest pending', async () => {
    const engine = await freshEngine();
    for (const name of ['A', 'B', 'C', 'D']) await enqueue(engine, 'category.create', { name });
    let answer: (body: any) => unknown = () => ({ results: [] });
    const { fetch, seen } = fakeServer({ 'POST /sync/v2/commands': (r) => answer(r.body) });
    const c = counts();

    // Only the first two have a result: they are recorded, the rest wait without an error.
    answer = (body) => ({
      results: body.commands.slice(0, 2).map((cmd: any, i: number) => ({ command_id: cmd.command_id, status: i ? 'rejected' : 'applied' })),
    });
    const third = (await engine.driver.all<{ command_id: string }>('SELECT command_id FROM commands WHERE seq = 3'))[0].command_id;
    let calls = 0;
    const first = answer;
    answer = (body) => (++calls === 1 ? first(body) : { results: [] });
    const e = await failure(push(engine, client(fetch), c));
    expect([e.kind, e.message]).toEqual(['server', NOT_APPLIED_YET]);
    expect(c).toMatchObject({ pushed: 6, applied: 1, rejected: 1 });
    expect(await pendingCount(engine)).toBe(2);
    expect((await getCommand(engine, third))!.status).toBe('pending');
    expect(seen[0].body.device_id).toBe('dev-1');
    expect(seen[0].body.commands[0]).toEqual({
      command_id: expect.any(String),
      device_seq: 1,
      type: 'category.create',
      payload: expect.objectContaining({ name: 'A' }),
      occurred_at: '2025-01-15T09:00:00.000Z',
    });
    expect(seen[0].body).not.toHaveProperty('link_id');
    expect(seen[0].headers).toMatchObject({ Authorization: 'Bearer DT', 'client-id': 'CID', 'X-Business-ID': 'b1', 'Content-Type': 'application/json' });
  });

  it('refuses unreadable, unknown and replayed answers without touching the queue', async () => {
    const engine = await freshEngine();
    const made = await enqueue(engine, 'category.create', { name: 'A' });
    const snapshot = async () => engine.driver.all('SELECT seq, status, attempts, error FROM commands');
    const before = await snapshot();
    for (const body of [
      'not json',
      { nothing: true },
      { results: [{ command_id: made.commandId, status: 'maybe' }] },
      { results: [{ command_id: 'someone-else', status: 'applied' }] },
      { results: [{ status: 'applied' }] },
    ]) {
      const { fetch } = fakeServer({
        'POST /sync/v2/commands': () => (typeof body === 'string' ? new Response(body, { status: 200 }) : body),
      });
      const e = await failure(push(engine, client(fetch), counts()));
      expect(e).toBeInstanceOf(TransportError);
      expect(e.retryable).toBe(true);
      expect(await snapshot()).toEqual(before);
    }
  });

  it('stops at a retry verdict after recording it, and sends the link id while linking', async () => {
    const engine = await freshEngine();
    const a = await enqueue(engine, 'category.create', { name: 'A' });
    await enqueue(engine, 'category.create', { name: 'B' });
    const { fetch, seen } = fakeServer({
      'POST /sync/v2/commands': (r) => ({ results: r.body.commands.map((c: any) => ({ command_id: c.command_id, status: 'retry', error: 'busy' })) }),
    });
    const e = await failure(push(engine, client(fetch), counts(), { linkId: 'L1' }));
    expect(e.message).toBe(NOT_APPLIED_YET);
    expect(seen[0].body.link_id).toBe('L1');
    expect(await getCommand(engine, a.commandId)).toMatchObject({ status: 'pending', attempts: 1, error: 'busy' });
  });
});

describe('pull and snapshot', () => {
  useHost();

  function feed(pages: Record<string, unknown>, snapshot: { start: unknown; pages: Record<string, unknown[]> }) {
    return fakeServer({
      'GET /sync/v2/changes': (r) => pages[r.query.cursor] ?? json(500, { detail: 'no page' }),
      'GET /sync/v2/snapshot/start': () => snapshot.start,
      'GET /sync/v2/snapshot': (r) => {
        const list = snapshot.pages[r.query.collection] ?? [];
        const i = r.query.after ? Number(r.query.after) : 0;
        const page = list[i];
        return page ?? { items: [], has_more: false };
      },
    });
  }

  it('takes a first snapshot, then follows the feed page by page', async () => {
    const engine = await freshEngine();
    const progress: unknown[] = [];
    const { fetch, seen } = feed(
      {
        '10': { changes: [{ op: 'upsert', collection: 'customers', doc_id: 'c2', payload: { name: 'Bo' } }], next_cursor: 11, has_more: true },
        '11': { changes: [{ op: 'delete', collection: 'inventory_items', doc_id: 'p1' }], next_cursor: 12, has_more: false },
      },
      {
        start: { snapshot_seq: 10, collections: [{ name: 'inventory_items', count: 2 }, { name: 'customers' }], max_page_size: 1, default_page_size: 50 },
        pages: {
          inventory_items: [
            { items: [{ doc_id: 'p1', payload: { name: 'Bread' } }], next_after: 1, has_more: true },
            { items: [{ doc_id: 'p2', payload: { name: 'Milk' } }], next_after: 2, has_more: false },
          ],
          customers: [{ items: [{ doc_id: 'c1', payload: { name: 'Ada' } }], has_more: false }],
        },
      },
    );
    // An earlier life left a discount behind; this snapshot does not carry discounts.
    await applyChanges(engine, [{ op: 'upsert', collection: 'discounts', doc_id: 'd1', payload: {} }], 3);
    await engine.deleteMeta('cursor');
    const c = counts();
    await pull(engine, client(fetch), c, { snapshot: { onProgress: (...a) => progress.push(a) } });

    expect(c).toMatchObject({ pulled: 2, snapshotTaken: true });
    expect((await engine.listDocs('inventory_items')).map((d) => d.id)).toEqual(['p2']);
    expect((await engine.listDocs('customers')).map((d) => d.id)).toEqual(['c1', 'c2']);
    expect(await engine.listDocs('discounts')).toEqual([]);
    expect(await engine.cursor()).toBe(12);
    expect(await engine.getMeta('snapshot_collections')).toBe('["inventory_items","customers"]');
    expect(await engine.getMeta('history_since')).toBe('all');
    const start = seen.find((r) => r.path === '/sync/v2/snapshot/start')!;
    expect(start.query).toEqual({ device_id: 'dev-1' });
    const pageQueries = seen.filter((r) => r.path === '/sync/v2/snapshot').map((r) => r.query);
    expect(pageQueries).toContainEqual({ collection: 'inventory_items', after: '1', limit: '1' });
    expect(pageQueries.every((q) => !('history_since' in q))).toBe(true);
    expect(progress).toEqual(
      expect.arrayContaining([
        ['inventory_items', 0, 2],
        ['inventory_items', 2, 2],
        ['customers', 1, null],
      ]),
    );
    expect(KNOWN_COLLECTIONS).toContain('wallet_summary');
  });

  it('refuses truncated, stale and looping pages and keeps the replica as it was', async () => {
    const engine = await freshEngine();
    await applyChanges(engine, [{ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: { name: 'Ada' } }], 20);
    await engine.setMeta('snapshot_collections', JSON.stringify(KNOWN_COLLECTIONS));
    const bad = [
      { changes: [{ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: { name: 'X' } }], has_more: false },
      { changes: [{ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: { name: 'X' } }], next_cursor: 15, has_more: false },
      { changes: [], next_cursor: 20, has_more: true },
      { changes: [{ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: { name: 'Old' } }], next_cursor: 20, has_more: false },
      { changes: [{ op: 'upsert', collection: 'customers', payload: {} }], next_cursor: 21, has_more: false },
      { changes: [{ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: 'X' }], next_cursor: 21, has_more: false },
      { next_cursor: 21 },
    ];
    for (const page of bad) {
      const { fetch } = feed({ '20': page }, { start: { snapshot_seq: 1, collections: [] }, pages: {} });
      const e = await failure(pull(engine, client(fetch), counts()));
      expect(e).toBeInstanceOf(TransportError);
      expect(e.retryable).toBe(true);
      expect(await engine.getDoc('customers', 'c1')).toEqual({ name: 'Ada' });
      expect(await engine.cursor()).toBe(20);
    }
  });

  it('passes the history limit and fails a snapshot when a collection fails', async () => {
    const engine = await freshEngine();
    await engine.setHistoryDays(30);
    const { fetch, seen } = feed(
      {},
      {
        start: { snapshot_seq: 5, collections: [{ name: 'sales', count: 1 }, { name: 'customers' }], history_days: 30, history_since: '2025-01-01' },
        pages: { sales: [{ items: [{ doc_id: 's1', payload: {} }], next_after: 'z', has_more: true }] },
      },
    );
    const routes = { fetch: async (url: string, init: FetchInit) => (url.includes('after=z') ? json(500, { detail: 'boom' }) : fetch(url, init)) };
    const e = await failure(takeSnapshot(engine, client(routes.fetch), counts()));
    expect([e.kind, e.message]).toEqual(['server', 'boom']);
    expect(await engine.cursor()).toBeNull();
    expect(await engine.resnapshotRequested()).toBe(true);
    expect(seen[0].query).toEqual({ device_id: 'dev-1', history_days: '30' });
    expect(seen.find((r) => r.query.collection === 'sales')!.query.history_since).toBe('2025-01-01');

    await takeSnapshot(engine, client(fetch), counts());
    expect(await engine.resnapshotRequested()).toBe(false);
    expect(await engine.getMeta('history_since')).toBe('2025-01-01');
  });
});

describe('runner', () => {
  useHost();

  it('turns transport failures into a result with a retry delay', async () => {
    const engine = await freshEngine();
    await enqueue(engine, 'category.create', { name: 'A' });
    let answer: () => Response = () => json(503, { detail: 'down' });
    const { fetch } = fakeServer({ 'POST /sync/v2/commands': () => answer() });
    const runner = new SyncRunner(engine, client(fetch), { random: () => 0.5 });

    const r1 = await runner.run();
    expect(r1).toMatchObject({ ok: false, error: { kind: 'server', message: 'down', retryable: true }, retryInMs: 500, pending: 1 });
    expect(await runner.run()).toMatchObject({ retryInMs: 1000 });
    answer = () => json(429, {}, { 'retry-after': '7' });
    expect(await runner.run()).toMatchObject({ retryInMs: 7000 });
    answer = () => json(401, { detail: 'bad token' });
    const r4 = await runner.run();
    expect(r4.error).toEqual({ kind: 'auth', message: 'bad token', retryable: false });
    expect(r4.retryInMs).toBeUndefined();
    expect(runner.failures).toBe(3);

    const broken = new SyncRunner(engine, { pushCommands: () => Promise.reject(new TypeError('bug')) } as never);
    await expect(broken.run()).rejects.toThrow('bug');
  });

  it('runs one pass at a time and sets the history days it was given', async () => {
    const engine = await freshEngine();
    const { fetch } = fakeServer({
      'GET /sync/v2/snapshot/start': () => ({ snapshot_seq: 2, collections: [], history_days: 0 }),
      'GET /sync/v2/changes': () => ({ changes: [], next_cursor: 2, has_more: false }),
    });
    const runner = new SyncRunner(engine, client(fetch), { historyDays: 0 });
    const [a, b] = [runner.run(), runner.run()];
    expect(a).toBe(b);
    expect(await a).toMatchObject({ ok: true, snapshotTaken: true, pending: 0 });
    expect(await engine.historyDays()).toBe(0);
    expect(runner.failures).toBe(0);
  });

  it('backs off within the doubling bound', () => {
    expect([0, 1, 2, 10, 40].map((n) => backoffDelay(n, () => 0.999999))).toEqual([999, 1999, 3999, 899999, 899999]);
    expect(backoffDelay(3, () => 0)).toBe(0);
  });
});
