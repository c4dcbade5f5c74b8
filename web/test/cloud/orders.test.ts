// Online orders, custom orders and invoices on the stand-in: the rules the screens rely on.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { bookOf } from './orders';
import { call, seedOwner, type Owner } from './fixtures';
import { startCloud, type Cloud } from './server';

let cloud: Cloud;
let owner: Owner;
const as = (body?: unknown) => ({ token: owner.accessToken, business: owner.businessId, body });

beforeEach(async () => {
  cloud = await startCloud();
  owner = seedOwner(cloud);
  cloud.state.cloudUpsert(owner.businessId, 'inventory_items', 'p1', { name: 'Birthday cake', price: 150050, quantity_in_stock: 4 });
  cloud.state.cloudUpsert(owner.businessId, 'customers', 'c1', { name: 'Tolu Bello', phone_no: '08035551234', email: 'tolu@example.com' });
});
afterEach(async () => {
  await cloud.close();
});

it('keeps a delivered order closed and answers its barcode as a picture', async () => {
  const made = await call(cloud, 'POST', '/orders/c1', as({ eta: '2026-12-13T00:00:00.000Z', timeline: [{ status: 'processing', date: '2026-12-10T08:00:00Z' }], items: [{ item_id: 'p1', name: 'Birthday cake', quantity: 2 }], location: 'Ikeja' }));
  expect(made.status).toBe(201);
  expect(made.body).toMatchObject({ owner: { name: 'Tolu Bello' }, items: [{ price: 1500.5, quantity: 2 }] });
  // The units leave the shelf with the order, by a history line of their own.
  const b = cloud.state.business(owner.businessId);
  expect(b.get('inventory_items', 'p1')?.quantity_in_stock).toBe(2);
  expect(b.list('inventory_transactions').map((t) => [t.doc.inventory_item_id, t.doc.quantity])).toEqual([['p1', -2]]);
  // An order with an item the business does not have is refused whole: nothing moves.
  const refused = await call(cloud, 'POST', '/orders/c1', as({ items: [{ item_id: 'p1', quantity: 1 }, { item_id: 'gone', quantity: 1 }] }));
  expect(refused.status).toBe(404);
  expect(b.get('inventory_items', 'p1')?.quantity_in_stock).toBe(2);
  expect(b.count('inventory_transactions')).toBe(1);
  const id = made.body.id;
  expect((await call(cloud, 'PUT', '/orders', as({ id, status: { status: 'delivered', date: '2026-12-11T08:00:00Z' } }))).status).toBe(200);
  const again = await call(cloud, 'PUT', '/orders', as({ id, eta: '2026-12-20T00:00:00.000Z' }));
  expect(again.status).toBe(409);
  expect((await call(cloud, 'GET', '/orders/aggregates', as())).body).toEqual({ total_orders: 1, aggregates: { delivered: { count: 1 } } });

  const res = await fetch(`${cloud.apiBase}/orders/${id}/barcode`, { method: 'POST', headers: { authorization: `Bearer ${owner.accessToken}`, 'x-business-id': owner.businessId } });
  expect(res.headers.get('content-type')).toBe('image/png');
  expect([...new Uint8Array(await res.arrayBuffer()).slice(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
  expect((await call(cloud, 'POST', '/orders/nobody', as({ items: [] }))).status).toBe(404);
});

it('prices an invoice from the product in kobo and needs an e-mail', async () => {
  const r = await call(cloud, 'POST', '/custom-orders', as({ name: 'Tolu', email: null, phone_no: '0803', description: 'Cake', item_id: 'p1' }));
  expect(r.body).toMatchObject({ status: 'pending', item_name: 'Birthday cake', email: null });
  const items = [{ item_id: 'p1', name: 'Birthday cake', quantity: 2 }];
  const noEmail = await call(cloud, 'POST', `/custom-orders/${r.body.id}/invoice`, as({ customer: { name: 'Tolu', email: null, phone_no: '0803', address: null }, items, memo: null }));
  expect(noEmail.status).toBe(422);
  const sent = await call(cloud, 'POST', `/custom-orders/${r.body.id}/invoice`, as({ customer: { name: 'Tolu', email: 'tolu@example.com', phone_no: '0803', address: null }, items, memo: 'Friday' }));
  expect(sent.status).toBe(201);
  expect(bookOf(cloud.state.business(owner.businessId)).invoices[0]).toMatchObject({ total_kobo: 300100, sent_to: 'tolu@example.com' });
  const listed = await call(cloud, 'GET', '/custom-orders?page_number=1&page_size=20', as());
  expect(listed.body).toMatchObject({ total: 1, data: [{ id: r.body.id }] });
  expect((await call(cloud, 'PATCH', `/custom-orders/${r.body.id}/status`, as({ status: 'done' }))).status).toBe(422);
});
