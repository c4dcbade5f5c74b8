// Online orders and custom orders with their invoices. They live only here, never in the synced
// documents: every read and write of these screens comes to the cloud.
import { toBuffer } from 'bwip-js/node';
import { takeOrderStock } from './commands';
import { bodyObject, HttpError, ok, requireText, text, type RequestInfo, type Router } from './http';
import { requireBusiness, requireUser } from './rest';
import type {
  CustomOrderRecord,
  InvoiceBody,
  InvoiceRecord,
  OrderAggregates,
  OrderItem,
  OrderList,
  OrderRecord,
  OrderTimelineEntry,
} from './shapes';
import { newId, type Business, type CloudState, type Doc } from './state';

interface Book {
  orders: Map<string, OrderRecord>;
  requests: Map<string, CustomOrderRecord>;
  invoices: InvoiceRecord[];
  orderCount: number;
  requestCount: number;
}

const books = new WeakMap<Business, Book>();

export function bookOf(b: Business): Book {
  let book = books.get(b);
  if (!book) books.set(b, (book = { orders: new Map(), requests: new Map(), invoices: [], orderCount: 0, requestCount: 0 }));
  return book;
}

const STATUSES = ['created', 'processing', 'in transit', 'delayed', 'delivered', 'cancelled'];
const status = (v: unknown) => {
  const s = String(v ?? '').toLowerCase().replace(/[_-]/g, ' ').trim();
  return STATUSES.includes(s) ? s : 'created';
};
const current = (o: OrderRecord) => status(o.timeline[o.timeline.length - 1]?.status);
const countsOf = (orders: OrderRecord[]) => {
  const counts: OrderAggregates['aggregates'] = {};
  for (const o of orders) (counts[current(o)] ??= { count: 0 }).count += 1;
  return counts;
};
const REQUEST_STATUSES = ['pending', 'reviewing', 'settled', 'archived'];

// Naira of a product document, whose money is kept in kobo.
const nairaOf = (doc: Doc | undefined) => (typeof doc?.price === 'number' ? doc.price / 100 : 0);

export function addOrderRoutes(router: Router, state: CloudState): void {
  const business = (req: RequestInfo) => requireBusiness(state, req, requireUser(state, req));
  const orderIn = (b: Business, id: string) => {
    const o = bookOf(b).orders.get(id);
    if (!o) throw new HttpError(404, 'Order not found.');
    return o;
  };

  router.add('GET', '/orders', (req) => {
    const b = business(req);
    const want = req.query.get('status');
    const term = (req.query.get('search_term') ?? '').toLowerCase();
    const size = Math.max(1, Number(req.query.get('page_size')) || 10);
    const page = Math.max(1, Number(req.query.get('page_number')) || 1);
    const every = [...bookOf(b).orders.values()];
    const all = every
      .filter((o) => !want || current(o) === status(want))
      .filter((o) => !term || `${o.name ?? ''} ${o.reference} ${o.owner.name}`.toLowerCase().includes(term))
      .sort((x, y) => (x.created_at < y.created_at ? 1 : -1));
    const answer: OrderList = { orders: all.slice((page - 1) * size, page * size), total_orders: all.length, aggregates: countsOf(every) };
    return ok(answer);
  });

  router.add('GET', '/orders/aggregates', (req) => {
    const orders = [...bookOf(business(req)).orders.values()];
    const answer: OrderAggregates = { total_orders: orders.length, aggregates: countsOf(orders) };
    return ok(answer);
  });

  // Added before "/orders/:customerId", which would otherwise read "export" as a customer.
  router.add('POST', '/orders/export', (req) => {
    const orders = [...bookOf(business(req)).orders.values()].sort((x, y) => (x.created_at < y.created_at ? 1 : -1));
    const cell = (v: unknown) => `"${String(v ?? '').replace(/"/g, '""')}"`;
    const lines = orders.map((o) => [o.name ?? o.reference ?? o.id, o.owner.name, current(o), o.created_at].map(cell).join(','));
    const csv = ['Order,Customer,Status,Created', ...lines].join('\r\n');
    return { status: 200, body: Buffer.from(csv, 'utf8'), headers: { 'content-type': 'text/csv; charset=utf-8' } };
  });

  router.add('GET', '/orders/:id', (req) => ok(orderIn(business(req), req.params.id)));

  router.add('POST', '/orders/:customerId', (req) => {
    const b = business(req);
    const customer = b.get('customers', req.params.customerId);
    if (!customer) throw new HttpError(404, 'Customer not found.');
    const body = bodyObject(req);
    const items: OrderItem[] = (Array.isArray(body.items) ? body.items : []).map((raw) => {
      const it = raw as Doc;
      const id = String(it.item_id ?? '');
      const product = b.get('inventory_items', id);
      if (!product) throw new HttpError(404, `Item not found: ${id}`);
      const quantity = Number(it.quantity);
      if (!Number.isInteger(quantity) || quantity < 1) throw new HttpError(422, [{ loc: ['body', 'items', 'quantity'], msg: 'Quantity must be at least 1.' }]);
      return { item_id: id, name: String(it.name ?? product.name ?? ''), quantity, price: nairaOf(product) };
    });
    if (!items.length) throw new HttpError(422, [{ loc: ['body', 'items'], msg: 'An order needs at least one item.' }]);
    const book = bookOf(b);
    const id = newId();
    // The units leave the shelf when the order is made, as they do for an order queued by a till.
    takeOrderStock(b, id, items, state.isoNow());
    const order: OrderRecord = {
      id,
      _id: id,
      reference: `ORD-${String(++book.orderCount).padStart(5, '0')}`,
      created_at: state.isoNow(),
      eta: text(body.eta),
      location: text(body.location) ?? '',
      timeline: (Array.isArray(body.timeline) ? body.timeline : []) as OrderTimelineEntry[],
      items,
      owner: { id: req.params.customerId, name: String(customer.name ?? ''), phone_no: String(customer.phone_no ?? ''), email: String(customer.email ?? '') },
    };
    book.orders.set(id, order);
    return ok(order, 201);
  });

  router.add('PUT', '/orders', (req) => {
    const b = business(req);
    const body = bodyObject(req);
    const order = orderIn(b, requireText(body, 'id'));
    // A delivered or cancelled order is closed: its tracking page is final.
    if (current(order) === 'delivered' || current(order) === 'cancelled') throw new HttpError(409, 'This order is closed and cannot be changed.');
    if (body.status && typeof body.status === 'object') {
      const entry = body.status as OrderTimelineEntry;
      if (!STATUSES.includes(status(entry.status)) || status(entry.status) === 'created') {
        throw new HttpError(422, [{ loc: ['body', 'status', 'status'], msg: 'Unknown status.' }]);
      }
      order.timeline.push({ ...entry, date: entry.date ?? state.isoNow() });
    } else if (typeof body.eta === 'string') {
      order.eta = body.eta;
    } else throw new HttpError(422, [{ loc: ['body'], msg: 'Send a status or an eta.' }]);
    return ok(order);
  });

  router.add('DELETE', '/orders/:id', (req) => {
    const b = business(req);
    orderIn(b, req.params.id);
    bookOf(b).orders.delete(req.params.id);
    return ok({ message: 'Order deleted.' });
  });

  router.add('POST', '/orders/:id/barcode', async (req) => {
    const order = orderIn(business(req), req.params.id);
    const png = await toBuffer({ bcid: 'code128', text: order.reference ?? order.id, scale: 3, height: 12, includetext: true, backgroundcolor: 'FFFFFF' });
    return { status: 200, body: png, headers: { 'content-type': 'image/png' } };
  });

  // ---- custom orders ----

  const requestIn = (b: Business, id: string) => {
    const r = bookOf(b).requests.get(id);
    if (!r) throw new HttpError(404, 'Custom order not found.');
    return r;
  };

  router.add('GET', '/custom-orders', (req) => {
    const b = business(req);
    const size = Math.max(1, Number(req.query.get('page_size')) || 20);
    const page = Math.max(1, Number(req.query.get('page_number')) || 1);
    const all = [...bookOf(b).requests.values()].sort((x, y) => (x.created_at < y.created_at ? 1 : x.created_at > y.created_at ? -1 : x.reference < y.reference ? 1 : -1));
    return ok({ data: all.slice((page - 1) * size, page * size), total: all.length });
  });

  router.add('POST', '/custom-orders', (req) => {
    const b = business(req);
    const body = bodyObject(req);
    const missing = ['name', 'phone_no', 'description'].filter((k) => !text(body[k])?.trim());
    if (missing.length) throw new HttpError(422, missing.map((k) => ({ loc: ['body', k], msg: 'Field required' })));
    const itemId = text(body.item_id);
    const product = itemId ? b.get('inventory_items', itemId) : undefined;
    if (itemId && !product) throw new HttpError(404, 'Item not found.');
    const book = bookOf(b);
    const id = newId();
    const r: CustomOrderRecord = {
      id,
      reference: `CO-${String(++book.requestCount).padStart(5, '0')}`,
      status: 'pending',
      created_at: state.isoNow(),
      name: String(body.name),
      email: text(body.email) ?? null,
      phone_no: String(body.phone_no),
      description: String(body.description),
      comments: [],
    };
    if (body.address !== undefined && body.address !== null) r.address = body.address as CustomOrderRecord['address'];
    if (itemId) Object.assign(r, { item_id: itemId, item_name: String(product?.name ?? '') });
    book.requests.set(id, r);
    return ok(r, 201);
  });

  router.add('PATCH', '/custom-orders/:id/comments', (req) => {
    const r = requestIn(business(req), req.params.id);
    r.comments.push({ comment: requireText(bodyObject(req), 'comment'), created_at: state.isoNow() });
    return ok(r);
  });

  router.add('PATCH', '/custom-orders/:id/status', (req) => {
    const r = requestIn(business(req), req.params.id);
    const s = requireText(bodyObject(req), 'status');
    if (!REQUEST_STATUSES.includes(s)) throw new HttpError(422, [{ loc: ['body', 'status'], msg: 'Unknown status.' }]);
    r.status = s as CustomOrderRecord['status'];
    return ok(r);
  });

  router.add('POST', '/custom-orders/:id/invoice', (req) => {
    const b = business(req);
    const r = requestIn(b, req.params.id);
    const body = bodyObject(req) as unknown as InvoiceBody;
    const email = body.customer?.email ?? null;
    if (!email) throw new HttpError(422, [{ loc: ['body', 'customer', 'email'], msg: 'An invoice needs an email.' }]);
    const items = (Array.isArray(body.items) ? body.items : []).map((it) => {
      const product = b.get('inventory_items', String(it.item_id));
      if (!product) throw new HttpError(404, `Item not found: ${String(it.item_id)}`);
      const price = typeof product.price === 'number' ? product.price : 0;
      return { item_id: String(it.item_id), name: String(it.name), quantity: Number(it.quantity), price, amount: price * Number(it.quantity) };
    });
    if (!items.length) throw new HttpError(422, [{ loc: ['body', 'items'], msg: 'An invoice needs at least one item.' }]);
    const book = bookOf(b);
    const invoice: InvoiceRecord = {
      id: newId(),
      number: `INV-${String(book.invoices.length + 1).padStart(5, '0')}`,
      request_id: r.id,
      customer: body.customer,
      items,
      total_kobo: items.reduce((s, it) => s + it.amount, 0),
      memo: body.memo ?? null,
      sent_to: email,
      created_at: state.isoNow(),
    };
    book.invoices.push(invoice);
    return ok({ message: `Invoice sent to ${email}.`, invoice_number: invoice.number }, 201);
  });
}
