// Push, pull, snapshots and linking against the stand-in, as a desktop device would use them.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { call, deviceToken, nodeDevice, registerDevice, seedOwner, type Owner, type TestDevice } from './fixtures';
import { startCloud, type Cloud } from './server';

let cloud: Cloud;
let owner: Owner;
let device: TestDevice;
let token: string;

beforeEach(async () => {
  cloud = await startCloud();
  owner = seedOwner(cloud);
  device = nodeDevice('ab-12-device');
  await registerDevice(cloud, owner, device);
  token = await deviceToken(cloud, owner.businessId, device);
});
afterEach(async () => {
  await cloud.close();
});

let seq = 0;
function command(type: string, payload: Record<string, unknown>, id = `cmd-${++seq}`) {
  return { command_id: id, device_seq: seq, type, payload, occurred_at: '2025-03-01T10:00:00Z', operator: { id: 'u1', name: 'Ada' } };
}

const push = (commands: unknown[], extra: Record<string, unknown> = {}) =>
  call(cloud, 'POST', '/sync/v2/commands', { token, body: { device_id: device.deviceId, commands, ...extra } });

const pull = (cursor: number | string, limit?: number) =>
  call(cloud, 'GET', `/sync/v2/changes?cursor=${cursor}&device_id=${device.deviceId}${limit ? `&limit=${limit}` : ''}`, { token });

describe('push', () => {
  it('applies a product and a sale, and a replayed push answers the same verdicts without applying twice', async () => {
    const create = command('inventory.create', { item_id: 'i1', name: 'Rice 5kg', price: 15.5, quantity_in_stock: 10 });
    const sale = command('sale.create', {
      sale_id: 's1',
      items: [{ item_id: 'i1', quantity: 3, unit_price: 1550 }],
      payment: { method: 'card', amount: 4650 },
    });
    // The first answer is lost on the way back, so the device sends the same batch again.
    cloud.script.loseAnswer({ path: '/sync/v2/commands' });
    await expect(push([create, sale])).rejects.toThrow();
    const again = await push([create, sale]);
    expect(again.status).toBe(200);
    expect(again.body.results.map((r: any) => [r.command_id, r.status])).toEqual([
      [create.command_id, 'applied'],
      [sale.command_id, 'applied'],
    ]);
    const item = cloud.state.business(owner.businessId).get('inventory_items', 'i1')!;
    expect(item).toMatchObject({ price: 1550, quantity_in_stock: 7, SKU: 'VRN-000001' });
    expect(again.body.results[0].result).toEqual({ sku: 'VRN-000001' });
    expect(cloud.state.business(owner.businessId).get('sales', 's1')).toMatchObject({
      total: 4650,
      payment_unverified: true,
      reference: 'DAB12-' + sale.device_seq,
    });
    const logLength = cloud.state.business(owner.businessId).log.length;
    const third = await push([create, sale]);
    expect(third.body).toEqual(again.body);
    expect(cloud.state.business(owner.businessId).log.length).toBe(logLength);
  });

  it('answers scripted verdicts; retry and missing results are decided afresh on the next push', async () => {
    const a = command('customer.create', { customer_id: 'c1', name: 'Bola' });
    const b = command('customer.create', { customer_id: 'c2', name: 'Chidi' });
    const c = command('customer.create', { customer_id: 'c3', name: 'Dayo' });
    const d = command('customer.create', { customer_id: 'c4', name: 'Efe' });
    cloud.script.verdict(a.command_id, { status: 'retry', error: 'busy' });
    cloud.script.verdict(b.command_id, { status: 'missing' });
    cloud.script.verdict(c.command_id, { status: 'rejected', error: 'No.' });
    cloud.script.verdict({ type: 'customer.create' }, {
      status: 'adjusted',
      adjustments: [{ type: 'duplicate_customer', client_customer_id: 'c4', existing_customer_id: 'c0' }],
    });
    const first = await push([a, b, c, d]);
    expect(first.body.results.map((r: any) => [r.command_id, r.status, r.error])).toEqual([
      [a.command_id, 'retry', 'busy'],
      [c.command_id, 'rejected', 'No.'],
      [d.command_id, 'adjusted', null],
    ]);
    expect(first.body.results[2].adjustments).toEqual([{ type: 'duplicate_customer', client_customer_id: 'c4', existing_customer_id: 'c0' }]);
    expect(Object.keys(cloud.state.docs(owner.businessId, 'customers'))).toEqual(['c4']);

    const second = await push([a, b, c, d]);
    expect(second.body.results.map((r: any) => r.status)).toEqual(['applied', 'applied', 'rejected', 'adjusted']);
    expect(Object.keys(cloud.state.docs(owner.businessId, 'customers'))).toEqual(['c1', 'c2', 'c4']);
  });

  it("refuses a command the cloud's own checks fail, and leaves no part of it behind", async () => {
    await push([command('inventory.create', { item_id: 'i1', name: 'Soap', price: 5, quantity_in_stock: 4 })]);
    const before = cloud.state.business(owner.businessId).seq;
    const res = await push([
      command('sale.create', { sale_id: 's9', items: [{ item_id: 'i1', quantity: 1 }, { item_id: 'gone', name: 'Ghost', quantity: 1 }] }),
      command('inventory.adjust_stock', { item_id: 'i1', quantity: 1.5 }),
      command('no.such_type', {}),
    ]);
    expect(res.body.results.map((r: any) => [r.status, r.error])).toEqual([
      ['needs_attention', 'Item not found: Ghost'],
      ['rejected', 'item_id and a non-zero whole quantity are required.'],
      ['rejected', 'Unknown command type: no.such_type'],
    ]);
    expect(cloud.state.business(owner.businessId).seq).toBe(before);
    expect(cloud.state.business(owner.businessId).get('inventory_items', 'i1')!.quantity_in_stock).toBe(4);
  });

  // A product's stock after an edit of its variants: their sum once any of them has held stock,
  // before the edit or after it; the figure on the product only while none ever has.
  it.each([
    { case: 'variants that held stock, all at 0 after the edit', stated: 0, before: [10], after: [{ sku: 'HAT-BLACK', combination: { colour: 'Black' } }], stock: 0 },
    { case: 'variants never stocked, a figure on the product', stated: 7, before: [0], after: [{}, { combination: { size: 'L' } }], stock: 7 },
    { case: 'variants never stocked, one given stock by the edit', stated: 7, before: [0], after: [{ quantity_in_stock: 3 }], stock: 3 },
  ])('counts the stock of an edited product with variants as the desktop does: $case', async ({ stated, before, after, stock }) => {
    const variants = before.map((q, i) => ({ combination: { size: `S${i}` }, quantity_in_stock: q }));
    const edit = after.map((v) => ({ combination: { size: 'S0' }, ...v }));
    const res = await push([
      command('inventory.create', { item_id: 'hat', SKU: 'HAT', name: 'Hat', price: 20, quantity_in_stock: stated, variant_combinations: variants }),
      command('inventory.update', { item_id: 'hat', variant_combinations: edit }),
    ]);
    expect(res.body.results.map((r: any) => r.status)).toEqual(['applied', 'applied']);
    expect(cloud.state.business(owner.businessId).get('inventory_items', 'hat')!.quantity_in_stock).toBe(stock);
  });

  it('refuses pushes without a valid device token, or naming another device', async () => {
    const body = { device_id: device.deviceId, commands: [] };
    const none = await call(cloud, 'POST', '/sync/v2/commands', { body });
    const wrongDevice = await call(cloud, 'POST', '/sync/v2/commands', { token, body: { ...body, device_id: 'other' } });
    cloud.state.expireDeviceTokens();
    const expired = await call(cloud, 'POST', '/sync/v2/commands', { token, body });
    expect([none.status, wrongDevice.status, expired.status]).toEqual([401, 403, 401]);
    expect(expired.body.detail).toBe('Device token expired.');
  });
});

describe('pull', () => {
  it('pages the change feed by cursor and asks for a snapshot when the cursor is no longer covered', async () => {
    for (const n of [1, 2, 3, 4, 5]) cloud.state.cloudUpsert(owner.businessId, 'customers', `c${n}`, { name: `Customer ${n}` });
    cloud.state.cloudDelete(owner.businessId, 'customers', 'c2');
    const seen: any[] = [];
    let cursor = 0;
    for (;;) {
      const page = await pull(cursor, 4);
      expect(page.body.resnapshot_required).toBe(false);
      seen.push(...page.body.changes);
      cursor = page.body.next_cursor;
      if (!page.body.has_more) break;
    }
    expect(seen.map((c) => `${c.op}:${c.doc_id}`)).toEqual(['upsert:c1', 'upsert:c2', 'upsert:c3', 'upsert:c4', 'upsert:c5', 'delete:c2']);
    expect(seen[0]).toEqual({ op: 'upsert', collection: 'customers', doc_id: 'c1', payload: { name: 'Customer 1' } });
    expect(cursor).toBe(6);
    expect((await pull(cursor)).body).toEqual({ changes: [], next_cursor: 6, has_more: false, resnapshot_required: false });

    cloud.state.cloudUpsert(owner.businessId, 'customers', 'c6', { name: 'Customer 6' });
    cloud.state.compactLog(owner.businessId);
    expect((await pull(cursor)).body.resnapshot_required).toBe(true);
    expect((await pull(99)).body.resnapshot_required).toBe(true);
    expect((await pull(7)).body.resnapshot_required).toBe(false);
    expect((await pull('x')).status).toBe(422);
  });

  it('serves a snapshot in pages, with sales limited to the asked history', async () => {
    const now = Date.now();
    for (const n of [1, 2, 3]) cloud.state.cloudUpsert(owner.businessId, 'inventory_items', `i${n}`, { name: `Item ${n}` });
    cloud.state.cloudUpsert(owner.businessId, 'sales', 'old', { created_at: new Date(now - 40 * 86_400_000).toISOString() });
    cloud.state.cloudUpsert(owner.businessId, 'sales', 'new', { created_at: new Date(now - 86_400_000).toISOString() });
    const start = await call(cloud, 'GET', `/sync/v2/snapshot/start?device_id=${device.deviceId}&history_days=30`, { token });
    expect(start.body.snapshot_seq).toBe(5);
    expect(start.body.history_days).toBe(30);
    expect(start.body.collections).toEqual([
      { name: 'inventory_items', count: 3 },
      { name: 'categories', count: 0 },
      { name: 'customers', count: 0 },
      { name: 'discounts', count: 0 },
      { name: 'tax_config', count: 0 },
      { name: 'sales', count: 1 },
      { name: 'inventory_transactions', count: 0 },
    ]);
    const ids: string[] = [];
    let after = '';
    for (;;) {
      const page = await call(cloud, 'GET', `/sync/v2/snapshot?collection=inventory_items&limit=2${after ? `&after=${after}` : ''}`, { token });
      ids.push(...page.body.items.map((i: any) => i.doc_id));
      after = page.body.next_after;
      if (!page.body.has_more) break;
    }
    expect(ids).toEqual(['i1', 'i2', 'i3']);
    const sales = await call(cloud, 'GET', `/sync/v2/snapshot?collection=sales&history_since=${start.body.history_since}`, { token });
    expect(sales.body.items.map((i: any) => i.doc_id)).toEqual(['new']);

    const whole = await call(cloud, 'GET', `/sync/v2/snapshot/start?device_id=${device.deviceId}`, { token });
    expect(whole.body).not.toHaveProperty('history_days');
    expect(whole.body.collections.find((c: any) => c.name === 'sales').count).toBe(2);
  });
});

describe('linking', () => {
  const link = (method: string, path: string, body?: unknown) =>
    call(cloud, method, `/sync/v2/link${path}`, { token: owner.accessToken, business: owner.businessId, body });

  it('refuses to replace a business that holds data, with its counts', async () => {
    cloud.state.cloudUpsert(owner.businessId, 'inventory_items', 'x', { name: 'Soap' });
    const res = await link('POST', '/begin', { device_id: device.deviceId, mode: 'replace' });
    expect(res.status).toBe(409);
    expect(res.body.detail).toEqual({ message: 'The cloud business already has data.', counts: { inventory_items: 1 } });
  });

  it('links an empty business, refuses a second link while one runs, and completes once', async () => {
    const begun = await link('POST', '/begin', { device_id: device.deviceId, mode: 'replace' });
    expect(begun.body).toMatchObject({ device_id: device.deviceId, status: 'begun', commands_applied: 0 });
    const second = await link('POST', '/begin', { device_id: device.deviceId, mode: 'replace' });
    expect(second.status).toBe(409);
    expect(second.body.detail).toBe('A link is already in progress for this business.');

    const linkId = begun.body.link_id;
    const sent = await push([command('category.create', { category_id: 'k1', name: 'Food' })], { link_id: linkId });
    expect(sent.body.results[0].status).toBe('applied');
    expect((await link('GET', '')).body).toEqual({ link_id: linkId, device_id: device.deviceId, status: 'begun', commands_applied: 1 });
    const done = await link('POST', '/complete', { link_id: linkId, device_id: device.deviceId });
    expect(done.body.commands_applied).toBe(1);
    expect((await push([command('category.create', { name: 'Late' })], { link_id: linkId })).status).toBe(409);
  });

  it('merges: matched records answer adjusted with the cloud id and keep the cloud values the owner did not choose', async () => {
    const b = cloud.state.business(owner.businessId);
    b.upsert('inventory_items', 'cloud-rice', { name: 'Rice', price: 2000, description: 'Cloud text', quantity_in_stock: 8 });
    const plan = await link('POST', '/plan', {
      device_id: device.deviceId,
      items: [
        { id: 'L1', name: 'rice ', price: 1800, description: 'Local text', quantity_in_stock: 5 },
        { id: 'L2', name: 'Beans', price: 900 },
      ],
      customers: [],
      categories: [],
    });
    expect(plan.body.counts).toMatchObject({ items_matched: 1, items_new: 1 });
    expect(plan.body.conflicts.map((c: any) => [c.local_id, c.field, c.cloud, c.local])).toEqual([
      ['L1', 'name', 'Rice', 'rice '],
      ['L1', 'price', 2000, 1800],
      ['L1', 'description', 'Cloud text', 'Local text'],
    ]);
    expect(plan.body.stock_review).toEqual([{ name: 'rice ', item_id: 'cloud-rice', cloud: 8, local: 5 }]);

    const merge = {
      device_id: device.deviceId,
      mode: 'merge',
      plan_id: plan.body.plan_id,
      resolutions: { default: 'cloud', overrides: [{ collection: 'inventory_items', local_id: 'L1', field: 'description', choose: 'local' }] },
    };
    const wrongName = await link('POST', '/begin', { ...merge, confirm_business_name: 'Other shop' });
    expect([wrongName.status, wrongName.body.detail]).toEqual([400, 'The business name does not match.']);
    const begun = await link('POST', '/begin', { ...merge, confirm_business_name: ' ada stores ' });
    expect(begun.status).toBe(200);

    const res = await push(
      [
        command('inventory.create', { item_id: 'L1', name: 'rice ', price: 18, description: 'Local text', quantity_in_stock: 5 }),
        command('inventory.create', { item_id: 'L2', name: 'Beans', price: 9, SKU: 'BEANS' }),
      ],
      { link_id: begun.body.link_id },
    );
    expect(res.body.results.map((r: any) => [r.status, r.adjustments])).toEqual([
      ['adjusted', [{ type: 'matched_existing_item', client_id: 'L1', existing_id: 'cloud-rice' }]],
      ['applied', []],
    ]);
    expect(b.get('inventory_items', 'cloud-rice')).toEqual({ name: 'Rice', price: 2000, description: 'Local text', quantity_in_stock: 8 });
    expect(b.get('inventory_items', 'L1')).toBeUndefined();
    expect(b.get('inventory_items', 'L2')).toMatchObject({ SKU: 'BEANS', price: 900 });
    expect((await link('GET', '/review')).body.stock_review).toHaveLength(1);
  });

  it('refuses a stale or unknown plan, and anyone but the owner', async () => {
    const plan = await link('POST', '/plan', { device_id: device.deviceId, items: [], customers: [], categories: [] });
    cloud.state.cloudUpsert(owner.businessId, 'customers', 'c1', { name: 'New on the web' });
    const merge = { device_id: device.deviceId, mode: 'merge', confirm_business_name: 'Ada Stores' };
    const stale = await link('POST', '/begin', { ...merge, plan_id: plan.body.plan_id });
    const unknown = await link('POST', '/begin', { ...merge, plan_id: 'nope' });
    expect([stale.status, unknown.status]).toEqual([409, 404]);
    expect(stale.body.detail).toMatch(/changed/);

    const member = cloud.state.addUser({ email: 'cashier@shop.test', password: 'pw-123456' });
    cloud.state.business(owner.businessId).operators.push({ id: 'op1', name: 'C', email: member.email, role: '', role_id: '', is_active: true });
    const res = await call(cloud, 'POST', '/sync/v2/link/plan', {
      token: cloud.state.signIn(member.email).access_token,
      business: owner.businessId,
      body: { device_id: device.deviceId },
    });
    expect(res.status).toBe(403);
  });
});
