// The sync client against the local cloud stand-in: real store files, real device keys from the
// keychain, real HTTP on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { seedOwner, type Owner } from '../../test/cloud/fixtures';
import { useHost } from '../../test/support/host';
import { CloudClient } from '../cloud/client';
import { makeEndpoints } from '../cloud/endpoints';
import { pageTimers, type FetchLike } from '../cloud/http';
import type { LocalEngine } from '../engine/engine';
import { createNativeBridge } from '../native/bridge';
import { ConnectivityMonitor } from '../native/connectivity';
import { enqueue } from '../queue/enqueue';
import { openEngineAt } from '../../test/support/engine';
import { secureRandom, systemClock } from '../schema/ids';
import { deviceIdFor, nativeDeviceKey } from './device';
import { getCommand, listCommands, listInbox, pendingCount } from './engine-ops';
import { linkedSync, registerWith } from './linked';
import { SyncRunner } from './runner';
import { MemorySettings } from '../../test/support/memory-settings';


type Tamper = (res: Response) => Promise<Response>;

describe('sync against the cloud stand-in', () => {
  useHost();
  let cloud: Cloud;
  let stores = 0;

  beforeAll(async () => {
    cloud = await startCloud();
  });
  afterAll(async () => {
    await cloud?.close();
  });

  // A linked store of a new business that holds one product, after its first pass.
  async function linkedStore() {
    stores += 1;
    const owner: Owner = seedOwner(cloud, `owner${stores}@shop.test`, `Shop ${stores}`);
    const business = owner.businessId;
    cloud.state.cloudUpsert(business, 'inventory_items', 'p1', { name: 'Bread', price: 1500, quantity_in_stock: 20, SKU: 'BRD' });

    const settings = new MemorySettings({ accessToken: owner.accessToken, refreshToken: owner.refreshToken, businessId: business });
    const monitor = new ConnectivityMonitor({ navigatorOnline: () => true, timers: { setInterval: () => 0, clearInterval: () => undefined } });
    // Lets a test spoil the next answer to a path on its way in.
    const tampering = new Map<string, Tamper>();
    const fetch: FetchLike = async (url, init) => {
      const res = await globalThis.fetch(url, init as RequestInit);
      const path = new URL(url).pathname;
      const tamper = tampering.get(path);
      if (!tamper) return res;
      tampering.delete(path);
      return tamper(res);
    };
    const c = new CloudClient({
      settings,
      apiBase: () => cloud.apiBase,
      buildClientId: 'TESTCLIENT000001',
      monitor,
      fetch: () => fetch,
      timers: pageTimers,
    });
    const bridge = createNativeBridge();
    const deviceId = await deviceIdFor(business, { settings, secretGet: bridge.secretGet, secretSet: bridge.secretSet });
    const engine = await openEngineAt(`linked-${stores}.db`, { clock: systemClock, random: secureRandom, deviceId });
    engine.setOperator({ id: 'u1', name: 'Ada', role: 'cashier' });
    const key = nativeDeviceKey(deviceId);
    await registerWith(c, business, deviceId, key);
    expect(settings.get().registeredDevices).toEqual({ [business]: true });
    const { client, auth } = linkedSync({ businessId: business, deviceId, key, cloud: c });
    const runner = new SyncRunner(engine, client, { random: () => 0.5 });
    expect(await runner.run()).toMatchObject({ ok: true, snapshotTaken: true });
    return { owner, business, settings, c, engine, runner, auth, tampering };
  }

  const stock = async (engine: LocalEngine) => (await engine.getDoc('inventory_items', 'p1'))!.quantity_in_stock;
  const cloudStock = (business: string) => cloud.state.docs(business, 'inventory_items').p1.quantity_in_stock;
  const sell = (engine: LocalEngine, quantity: number) =>
    enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity }], payment: { method: 'cash', amount: 1500 * quantity } });
  const pushesOf = (business: string) =>
    cloud.state.requests.filter((r) => r.method === 'POST' && r.path === '/sync/v2/commands' && r.headers['x-business-id'] === business);

  it('delivers sales made while the cloud was down, in order and exactly once', async () => {
    const { engine, runner, business } = await linkedStore();
    expect(await stock(engine)).toBe(20);

    cloud.script.drop({ path: '/sync/v2/*' }, Infinity);
    const sales = [await sell(engine, 1), await sell(engine, 2), await sell(engine, 3)];
    const down = await runner.run();
    expect(down).toMatchObject({ ok: false, error: { kind: 'network', retryable: true }, pending: 3 });
    expect(down.retryInMs).toBeGreaterThanOrEqual(0);
    expect(await stock(engine)).toBe(14);

    // Back, but the first answer is lost after the cloud applied the batch: the client sends it
    // again and the cloud answers with the verdicts it already gave.
    cloud.script.clear();
    cloud.script.loseAnswer({ method: 'POST', path: '/sync/v2/commands' });
    expect((await runner.run()).ok).toBe(false);
    const back = await runner.run();
    expect(back).toMatchObject({ ok: true, applied: 3, pending: 0 });

    const pushes = pushesOf(business);
    for (const p of pushes.slice(-2)) {
      expect((p.body as any).commands.map((x: any) => x.device_seq)).toEqual(sales.map((s) => s.seq));
    }
    expect(Object.keys(cloud.state.docs(business, 'sales')).sort()).toEqual(sales.map((s) => s.payload.sale_id).sort());
    expect(cloudStock(business)).toBe(14);
    expect(await stock(engine)).toBe(14);
    for (const s of sales) expect((await getCommand(engine, s.commandId))!.status).toBe('applied');
  });

  it('undoes a sale the cloud refuses and puts its stock back', async () => {
    const { engine, runner, business } = await linkedStore();
    cloud.script.verdict({ type: 'sale.create' }, { status: 'rejected', error: 'Card declined' });
    const sale = await sell(engine, 2);
    expect(await stock(engine)).toBe(18);
    expect(await runner.run()).toMatchObject({ ok: true, rejected: 1, pending: 0 });
    expect(await engine.getSale(sale.payload.sale_id)).toBeNull();
    expect(await stock(engine)).toBe(20);
    expect(cloudStock(business)).toBe(20);
    expect((await listInbox(engine)).map((e) => [e.kind, e.detail.error])).toEqual([['rejected', 'Card declined']]);
  });

  it('brings changes made on the cloud side into the engine', async () => {
    const { engine, runner, business } = await linkedStore();
    cloud.state.cloudUpsert(business, 'customers', 'c9', { name: 'Bola', phone_no: '0801' });
    cloud.state.cloudUpsert(business, 'inventory_items', 'p1', { name: 'Bread', price: 1600, quantity_in_stock: 30, SKU: 'BRD' });
    cloud.state.cloudUpsert(business, 'inventory_items', 'p2', { name: 'Tea', price: 200, quantity_in_stock: 1 });
    cloud.state.cloudDelete(business, 'inventory_items', 'p2');
    expect(await runner.run()).toMatchObject({ ok: true, pulled: 4 });
    expect(await engine.getDoc('customers', 'c9')).toEqual({ name: 'Bola', phone_no: '0801' });
    expect(await engine.getDoc('inventory_items', 'p1')).toMatchObject({ price: 1600, quantity_in_stock: 30 });
    expect(await engine.getDoc('inventory_items', 'p2')).toBeNull();

    // A cloud that dropped its log makes the replica start again from a snapshot.
    cloud.state.cloudUpsert(business, 'customers', 'c10', { name: 'Chidi' });
    cloud.state.compactLog(business);
    expect(await runner.run()).toMatchObject({ ok: true, snapshotTaken: true });
    expect((await engine.listDocs('customers')).map((d) => d.id)).toEqual(['c10', 'c9']);
  });

  it('keeps each variant its SKU and stock when one is removed and another added, on both sides of the link', async () => {
    const { engine, runner, business } = await linkedStore();
    await enqueue(engine, 'inventory.create', {
      item_id: 'tee', name: 'Tee', price: 3000, SKU: 'TEE',
      variant_combinations: ['S', 'M', 'L'].map((size, i) => ({ combination: { Size: size }, quantity_in_stock: [2, 2, 6][i] })),
    });
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });
    const sizes = (doc: any) => [doc.variant_combinations.map((v: any) => [v.combination.Size, v.sku, v.quantity_in_stock]), doc.quantity_in_stock];
    const bothSides = async () => [sizes(await engine.getDoc('inventory_items', 'tee')), sizes(cloud.state.docs(business, 'inventory_items').tee)];
    // What the form sends: the kept variants by SKU, the new one bare.
    const edit = (list: Record<string, unknown>[]) => enqueue(engine, 'inventory.update', { item_id: 'tee', variant_combinations: list });
    await edit([{ combination: { Size: 'M' }, sku: 'TEE-V2' }, { combination: { Size: 'L' }, sku: 'TEE-V3' }, { combination: { Size: 'XL' }, quantity_in_stock: 0 }]);
    // Stock for XL arrives before the edit has reached the cloud: it goes with the same push.
    await enqueue(engine, 'inventory.adjust_stock', { item_id: 'tee', sku: 'TEE-V4', quantity: 5 });
    const kept = [[['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 5]], 13];
    expect(await bothSides()).toEqual([kept, sizes(cloud.state.docs(business, 'inventory_items').tee)]);
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0, rejected: 0 });
    expect(await bothSides()).toEqual([kept, kept]);

    // Saved again as it stands, then XL sold out of the list and XXL added: nothing merges, V4 is never given again.
    await edit([{ combination: { Size: 'M' }, sku: 'TEE-V2' }, { combination: { Size: 'L' }, sku: 'TEE-V3' }, { combination: { Size: 'XL' }, sku: 'TEE-V4' }]);
    await edit([{ combination: { Size: 'M' }, sku: 'TEE-V2' }, { combination: { Size: 'L' }, sku: 'TEE-V3' }, { combination: { Size: 'XXL' } }]);
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });
    const later = [[['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XXL', 'TEE-V5', 0]], 8];
    expect(await bothSides()).toEqual([later, later]);

    // XXL removed and synced on its own; the cloud's copy comes back through the change feed, and
    // the next new size still takes a number never given out.
    await edit([{ combination: { Size: 'M' }, sku: 'TEE-V2' }, { combination: { Size: 'L' }, sku: 'TEE-V3' }]);
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });
    cloud.state.cloudUpsert(business, 'inventory_items', 'tee', { ...cloud.state.docs(business, 'inventory_items').tee, name: 'Tee shirt' });
    expect(await runner.run()).toMatchObject({ ok: true, pulled: 1 });
    await edit([{ combination: { Size: 'M' }, sku: 'TEE-V2' }, { combination: { Size: 'L' }, sku: 'TEE-V3' }, { combination: { Size: 'XS' } }]);
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });
    const last = [[['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XS', 'TEE-V6', 0]], 8];
    expect(await bothSides()).toEqual([last, last]);

    // Made on this computer without a SKU and edited before it ever reached the cloud: both go in
    // one batch, and the cloud's own SKU for the product must not lose the variants' stock.
    await enqueue(engine, 'inventory.create', {
      item_id: 'cap', name: 'Cap', price: 900,
      variant_combinations: ['S', 'M', 'L'].map((size, i) => ({ combination: { Size: size }, quantity_in_stock: [2, 2, 6][i] })),
    });
    const local = (await engine.getDoc('inventory_items', 'cap'))!.variant_combinations.map((v: any) => v.sku);
    await enqueue(engine, 'inventory.update', {
      item_id: 'cap',
      variant_combinations: [{ combination: { Size: 'M' }, sku: local[1] }, { combination: { Size: 'L' }, sku: local[2] }, { combination: { Size: 'XL' }, quantity_in_stock: 1 }],
    });
    // A delivery for the new size, still under the name this computer gave it.
    const xl = (await engine.getDoc('inventory_items', 'cap'))!.variant_combinations[2].sku;
    await enqueue(engine, 'inventory.adjust_stock', { item_id: 'cap', sku: xl, quantity: 3 });
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0, rejected: 0 });
    const cap = cloud.state.docs(business, 'inventory_items').cap;
    expect(cap.SKU).toMatch(/^VRN-/);
    const named = [[['M', `${cap.SKU}-V2`, 2], ['L', `${cap.SKU}-V3`, 6], ['XL', `${cap.SKU}-V4`, 4]], 12];
    expect([sizes(await engine.getDoc('inventory_items', 'cap')), sizes(cap)]).toEqual([named, named]);
  });

  it('sells and restocks variants of a product made here before the product has reached the cloud', async () => {
    const { engine, runner, business } = await linkedStore();
    await enqueue(engine, 'inventory.create', {
      item_id: 'cap', name: 'Cap', price: 900,
      variant_combinations: ['S', 'M'].map((size, i) => ({ combination: { Size: size }, quantity_in_stock: [2, 6][i] })),
    });
    const [s, m] = (await engine.getDoc('inventory_items', 'cap'))!.variant_combinations.map((v: any) => v.sku);
    await enqueue(engine, 'inventory.adjust_stock', { item_id: 'cap', sku: m, quantity: 3 });
    const sale = await enqueue(engine, 'sale.create', { items: [{ item_id: 'cap', sku: s, quantity: 1 }], payment: { method: 'cash', amount: 900 } });
    // The cloud names the product and its variants first; the sale and the delivery follow under those names.
    expect(await runner.run()).toMatchObject({ ok: true, applied: 3, rejected: 0, pending: 0 });
    const cap = cloud.state.docs(business, 'inventory_items').cap;
    const sizes = (doc: any) => [doc.variant_combinations.map((v: any) => [v.combination.Size, v.sku, v.quantity_in_stock]), doc.quantity_in_stock];
    const named = [[['S', `${cap.SKU}-V1`, 1], ['M', `${cap.SKU}-V2`, 9]], 10];
    expect([sizes(await engine.getDoc('inventory_items', 'cap')), sizes(cap)]).toEqual([named, named]);
    expect(Object.keys(cloud.state.docs(business, 'sales'))).toEqual([sale.payload.sale_id]);
    expect(await engine.getSale(sale.payload.sale_id)).not.toBeNull();
  });

  it('refreshes an expired session once for concurrent requests, and signs the device in again', async () => {
    const { c, settings, runner, auth, owner } = await linkedStore();
    const api = makeEndpoints(c);
    const refreshesBefore = cloud.state.requests.filter((r) => r.path === '/auth/refresh').length;
    cloud.state.expireAccessTokens();
    const [me, locations, businesses] = await Promise.all([api.authApi.meFresh(), api.businessApi.locations(), api.authApi.businessesFresh()]);
    expect(me).toMatchObject({ email: owner.email });
    expect(Array.isArray(locations)).toBe(true);
    expect(businesses).toBeTruthy();
    expect(cloud.state.requests.filter((r) => r.path === '/auth/refresh').length - refreshesBefore).toBe(1);
    expect(settings.get().accessToken).not.toBe(owner.accessToken);

    cloud.state.expireDeviceTokens();
    expect((await runner.run()).error).toMatchObject({ kind: 'auth', retryable: false });
    auth.invalidate();
    expect((await runner.run()).ok).toBe(true);
  });

  it('refuses malformed, truncated, replayed and unknown answers and keeps going', async () => {
    const { engine, runner, business, tampering } = await linkedStore();
    const sale = await sell(engine, 4);

    // A verdict word nobody knows: the command stays pending and the pass asks to be retried.
    cloud.script.verdict(sale.commandId, { status: 'pending-review' as never });
    const unknown = await runner.run();
    expect(unknown).toMatchObject({ ok: false, error: { kind: 'server', retryable: true }, pending: 1 });
    expect((await getCommand(engine, sale.commandId))!.status).toBe('pending');
    expect(await stock(engine)).toBe(16);

    const other = await sell(engine, 1);
    cloud.script.clear();
    // The cloud remembers its odd verdict for the first sale; make a fresh store of the second.
    cloud.state.business(business).commands.delete(sale.commandId);
    cloud.state.cloudUpsert(business, 'customers', 'c1', { name: 'Ngozi' });
    cloud.script.fail({ method: 'GET', path: '/sync/v2/changes', status: 200, body: { changes: 'nope' } });
    const malformed = await runner.run();
    expect(malformed).toMatchObject({ ok: false, applied: 2, error: { kind: 'server', retryable: true } });
    expect(malformed.retryInMs).toBeDefined();
    expect(await engine.getDoc('customers', 'c1')).toBeNull();

    tampering.set('/api/v1/sync/v2/changes', async (res) => {
      const text = await res.text();
      return new Response(text.slice(0, Math.floor(text.length / 2)), { status: res.status, headers: res.headers });
    });
    expect(await runner.run()).toMatchObject({ ok: false, error: { kind: 'server', retryable: true } });
    expect(await engine.getDoc('customers', 'c1')).toBeNull();

    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });
    cloud.script.replay({ method: 'GET', path: '/sync/v2/changes' });
    cloud.script.duplicate({ method: 'POST', path: '/sync/v2/commands' });
    const third = await sell(engine, 2);
    // The sale goes through once; the stale page of changes is refused rather than applied.
    expect(await runner.run()).toMatchObject({ ok: false, applied: 1, pending: 0, error: { kind: 'server', retryable: true } });
    expect(await stock(engine)).toBe(13);
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0 });

    // Every sale reached the cloud once, and both sides agree on the stock.
    expect(await engine.getDoc('customers', 'c1')).toEqual({ name: 'Ngozi' });
    const ids = [sale, other, third].map((s) => s.payload.sale_id).sort();
    expect(Object.keys(cloud.state.docs(business, 'sales')).sort()).toEqual(ids);
    expect(cloudStock(business)).toBe(20 - 4 - 1 - 2);
    expect(await stock(engine)).toBe(13);
    expect(await pendingCount(engine)).toBe(0);
    expect((await listCommands(engine, 'applied')).length).toBe(3);
  });
});
