// Linking real store files to the cloud stand-in over loopback, with the computer's own device key.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { seedOwner, nodeDevice, registerDevice as registerNodeDevice, type Owner } from '../../test/cloud/fixtures';
import { openEngineAt } from '../../test/support/engine';
import { useHost } from '../../test/support/host';
import { writeShopHistory } from '../../test/support/shop-history';
import type { FetchLike } from '../cloud/http';
import type { LocalEngine } from '../engine/engine';
import { enqueue } from '../queue/enqueue';
import { secureRandom, systemClock } from '../schema/ids';
import { pendingCount } from '../sync/engine-ops';
import { LinkError } from './errors';
import { linkWasStarted, META_LINK_ID, META_LINK_TOTAL, registerAndLink, registerForLink, requestPlan, type LinkProgress } from './link';
import { conflictKey, resolutionsFrom } from './plan';

const fetch: FetchLike = (url, init) => globalThis.fetch(url, init as RequestInit);

describe('linking an offline store', () => {
  useHost();
  let cloud: Cloud;
  let n = 0;

  beforeAll(async () => {
    cloud = await startCloud();
  });
  afterAll(async () => {
    await cloud?.close();
  });

  async function offlineStore(history = { products: 5, customers: 3, sales: 12 }) {
    n += 1;
    const engine = await openEngineAt(`offline-${n}.db`, { clock: systemClock, random: secureRandom, deviceId: `dev-${n}-${Date.now()}` });
    engine.setOperator({ id: 'u1', name: 'Ada', role: 'owner' });
    const written = await writeShopHistory(engine, history);
    return { engine, written };
  }

  function linkArgs(owner: Owner, engine: LocalEngine, extra: { onProgress?: (p: LinkProgress) => void; registered?: boolean } = {}) {
    return {
      engine,
      apiBase: cloud.apiBase,
      clientId: 'TESTCLIENT000001',
      userToken: owner.accessToken,
      businessId: owner.businessId,
      fetch,
      registered: extra.registered ?? false,
      onProgress: extra.onProgress,
    };
  }

  async function linkFails(p: Promise<unknown>): Promise<LinkError> {
    const e = await p.then(
      () => null,
      (err: unknown) => err,
    );
    expect(e).toBeInstanceOf(LinkError);
    return e as LinkError;
  }

  it('carries on after a dropped connection without sending anything twice', async () => {
    const owner = seedOwner(cloud, 'drop@shop.test', 'Drop Stores');
    const { engine, written } = await offlineStore({ products: 30, customers: 10, sales: 400 });
    const total = await pendingCount(engine);
    expect(total).toBe(440);

    // Two batches of 200 go through; the line then fails for a while.
    cloud.script.dropAfter(2, { method: 'POST', path: '/sync/v2/commands' }, 2);
    const seen: LinkProgress[] = [];
    const first = await linkFails(registerAndLink(linkArgs(owner, engine, { onProgress: (p) => seen.push(p) })));
    expect(first.kind).toBe('interrupted');
    expect(first.resumable).toBe(true);
    expect(first.message).toMatch(/^The import was interrupted: .+\. Try again to continue\.$/);
    const left = await pendingCount(engine);
    expect(left).toBeLessThan(total);
    expect(left).toBeGreaterThan(0);
    expect(await engine.getMeta(META_LINK_ID)).toBeTruthy();
    expect(await engine.getMeta(META_LINK_TOTAL)).toBe(String(total));
    expect(seen.at(-1)).toEqual({ applied: total - left, total });

    // The store keeps working in between.
    const extra = await enqueue(engine, 'sale.create', { items: [{ item_id: written.products[0], quantity: 1 }], payment: { method: 'cash', amount: 100 } });

    cloud.script.clear();
    const waiting = await pendingCount(engine);
    const firstOfResume = seen.length;
    const result = await registerAndLink(linkArgs(owner, engine, { registered: true, onProgress: (p) => seen.push(p) }));
    // The resumed link counts against the total it began with, from where it stopped.
    expect(seen[firstOfResume]).toEqual({ applied: total - waiting, total });
    expect(result).toMatchObject({ resumed: true, total, pending: 0, attention: 0, rejected: 0 });
    expect(seen.at(-1)).toEqual({ applied: total, total });
    expect(await engine.getMeta(META_LINK_ID)).toBeNull();
    expect(await engine.getMeta(META_LINK_TOTAL)).toBeNull();

    const b = cloud.state.business(owner.businessId);
    expect(b.currentLink()).toMatchObject({ status: 'completed', commands_applied: total + 1 });
    expect(result.commandsApplied).toBe(total + 1);
    expect(Object.keys(cloud.state.docs(owner.businessId, 'sales')).sort()).toEqual([...written.sales, String(extra.payload.sale_id)].sort());
    expect(Object.keys(cloud.state.docs(owner.businessId, 'inventory_items')).sort()).toEqual([...written.products].sort());
    expect(Object.keys(cloud.state.docs(owner.businessId, 'customers')).sort()).toEqual([...written.customers].sort());
    // Every command reached the cloud in exactly one push: only the pushes cut off on the way
    // were sent again.
    const delivered = new Map<string, number>();
    const pushes = cloud.state.requests.filter((q) => q.path === '/sync/v2/commands' && q.headers['x-business-id'] === owner.businessId);
    for (const r of pushes.filter((q) => !q.dropped)) {
      for (const c of (r.body as { commands: Array<{ command_id: string }> }).commands) delivered.set(c.command_id, (delivered.get(c.command_id) ?? 0) + 1);
    }
    expect(pushes.filter((q) => q.dropped)).toHaveLength(2);
    expect(delivered.size).toBe(total + 1);
    expect([...delivered.values()].every((times) => times === 1)).toBe(true);
    expect(b.commands.size).toBe(total + 1);
    // The cloud's copy of the stock follows the sales, once each.
    expect(cloud.state.docs(owner.businessId, 'inventory_items')[written.products[0]].quantity_in_stock).toBe(
      (await engine.getDoc('inventory_items', written.products[0]))!.quantity_in_stock,
    );
  });

  it('refuses a business that already holds data, and leaves the store as it was', async () => {
    const owner = seedOwner(cloud, 'full@shop.test', 'Full Stores');
    cloud.state.cloudUpsert(owner.businessId, 'inventory_items', 'x1', { name: 'Tea', price: 200 });
    cloud.state.cloudUpsert(owner.businessId, 'sales', 's1', { total: 200 });
    const { engine } = await offlineStore({ products: 2, customers: 1, sales: 2 });
    const before = await pendingCount(engine);
    const e = await linkFails(registerAndLink(linkArgs(owner, engine)));
    expect(e).toMatchObject({ kind: 'business_not_empty', status: 409, counts: { inventory_items: 1, sales: 1 } });
    expect(e.message).toBe('The cloud business already has data.');
    expect(await pendingCount(engine)).toBe(before);
    expect(await engine.getMeta(META_LINK_ID)).toBeNull();
    // A refused begin began nothing: the wizard does not offer to carry it on.
    expect(await linkWasStarted(engine)).toBe(false);
  });

  it('resumes its own running link when the cloud says one is in progress, but not another computer\'s', async () => {
    const owner = seedOwner(cloud, 'busy@shop.test', 'Busy Stores');
    const other = nodeDevice('other-till');
    await registerNodeDevice(cloud, owner, other);
    const begin = await globalThis.fetch(`${cloud.apiBase}/sync/v2/link/begin`, {
      method: 'POST',
      headers: { authorization: `Bearer ${owner.accessToken}`, 'x-business-id': owner.businessId, 'content-type': 'application/json' },
      body: JSON.stringify({ device_id: other.deviceId, mode: 'replace' }),
    });
    expect(begin.status).toBe(200);
    const { engine } = await offlineStore({ products: 1, customers: 0, sales: 1 });
    const e = await linkFails(registerAndLink(linkArgs(owner, engine)));
    expect(e.kind).toBe('link_in_progress');
    expect(await engine.getMeta(META_LINK_ID)).toBeNull();

    // This computer's own link, begun but never stored here (the answer was lost), is taken up.
    const mine = seedOwner(cloud, 'mine@shop.test', 'Mine Stores');
    const { engine: store2 } = await offlineStore({ products: 1, customers: 1, sales: 1 });
    await registerForLink({ ...linkArgs(mine, store2), deviceId: store2.deviceId });
    cloud.script.loseAnswer({ method: 'POST', path: '/sync/v2/link/begin' });
    const lost = await linkFails(registerAndLink(linkArgs(mine, store2, { registered: true })));
    expect(lost.kind).toBe('interrupted');
    const done = await registerAndLink(linkArgs(mine, store2, { registered: true }));
    expect(done).toMatchObject({ resumed: true, total: 3, pending: 0 });
    expect(cloud.state.business(mine.businessId).links).toHaveLength(1);
  });

  it('asks for a new sign-in when the cloud no longer takes it, and carries on with the new one', async () => {
    const owner = seedOwner(cloud, 'late@shop.test', 'Late Stores');
    const { engine } = await offlineStore({ products: 2, customers: 1, sales: 3 });
    await registerForLink({ ...linkArgs(owner, engine), deviceId: engine.deviceId });
    // The sign-in lapses between the last push and the closing call.
    cloud.script.fail({ method: 'POST', path: '/sync/v2/link/complete', status: 401, body: { detail: 'Token expired.' } });
    const e = await linkFails(registerAndLink(linkArgs(owner, engine, { registered: true })));
    expect(e).toMatchObject({ kind: 'unauthorized', status: 401, message: 'Token expired.' });
    expect(await engine.getMeta(META_LINK_ID)).toBeTruthy();
    expect(await pendingCount(engine)).toBe(0);

    const fresh = cloud.state.signIn(owner.email);
    const done = await registerAndLink({ ...linkArgs(owner, engine, { registered: true }), userToken: fresh.access_token });
    expect(done).toMatchObject({ resumed: true, total: 6, pending: 0 });
    expect(cloud.state.business(owner.businessId).currentLink()).toMatchObject({ status: 'completed', commands_applied: 6 });
  });

  it('lets only the owner link', async () => {
    const owner = seedOwner(cloud, 'boss@shop.test', 'Boss Stores');
    const clerk = cloud.state.addUser({ email: 'clerk@shop.test', password: 'clerk-pass-1', name: 'Clerk' });
    cloud.state.addMember(cloud.state.business(owner.businessId), clerk, { name: 'Manager', permissions: ['sales:view'] });
    const t = cloud.state.signIn(clerk.email);
    const { engine } = await offlineStore({ products: 1, customers: 0, sales: 0 });
    const e = await linkFails(registerAndLink({ ...linkArgs(owner, engine), userToken: t.access_token }));
    expect(e).toMatchObject({ kind: 'not_owner', status: 403 });
    expect(await pendingCount(engine)).toBe(1);
  });

  it('merges after the review: a stale plan and a mistyped name change nothing, the checked one merges', async () => {
    const owner = seedOwner(cloud, 'merge@shop.test', 'Merge Stores');
    cloud.state.cloudUpsert(owner.businessId, 'inventory_items', 'cloud-p1', { name: 'Product 1', price: 15000, quantity_in_stock: 7 });
    const { engine, written } = await offlineStore({ products: 2, customers: 1, sales: 3 });
    const base = linkArgs(owner, engine);
    await registerForLink({ ...base, deviceId: engine.deviceId });

    const plan = await requestPlan(base, engine);
    expect(plan.counts).toMatchObject({ items_matched: 1, items_new: 1, customers_new: 1 });
    const price = plan.conflicts.find((c) => c.field === 'price')!;
    expect(price).toMatchObject({ local_id: written.products[0], cloud: 15000, local: 10000 });
    expect(plan.stock_review).toHaveLength(1);

    // The cloud changes after the check.
    cloud.state.cloudUpsert(owner.businessId, 'customers', 'cloud-c9', { name: 'Walk-in' });
    const resolutions = resolutionsFrom(plan.conflicts, { [conflictKey(price)]: 'local' });
    const stale = await linkFails(registerAndLink({ ...base, registered: true, merge: { planId: plan.plan_id, resolutions, typedName: 'Merge Stores' } }));
    expect(stale.kind).toBe('plan_stale');

    const fresh = await requestPlan(base, engine);
    const wrongName = await linkFails(
      registerAndLink({ ...base, registered: true, merge: { planId: fresh.plan_id, resolutions, typedName: 'Merge Store' } }),
    );
    expect(wrongName).toMatchObject({ kind: 'name_mismatch', message: 'The business name does not match.' });
    expect(await pendingCount(engine)).toBe(6);
    expect(await engine.getMeta(META_LINK_ID)).toBeNull();

    const gone = await linkFails(registerAndLink({ ...base, registered: true, merge: { planId: 'no-such-plan', resolutions, typedName: 'Merge Stores' } }));
    expect(gone.kind).toBe('plan_stale');

    const checked = await requestPlan(base, engine);
    const result = await registerAndLink({
      ...base,
      registered: true,
      merge: { planId: checked.plan_id, resolutions: resolutionsFrom(checked.conflicts, { [conflictKey(price)]: 'local' }), typedName: 'Merge Stores' },
    });
    expect(result).toMatchObject({ resumed: false, total: 6, pending: 0, rejected: 0 });
    expect(result.stockReview.map((r) => r.name)).toEqual(['Product 1']);
    const items = cloud.state.docs(owner.businessId, 'inventory_items');
    // The matched product stays one record, at the price this computer kept.
    expect(Object.keys(items).sort()).toEqual(['cloud-p1', written.products[1]].sort());
    expect(items['cloud-p1'].price).toBe(10000);
  });
});
