// The stand-in's online orders as the lists read them: a page of orders with the counts per
// status, the counts alone, and the cloud's own CSV export. Orders are documents of the business's
// "orders" collection (seed them with `state.cloudUpsert(businessId, 'orders', id, doc)`).
import { ok, type RequestInfo, type Router } from './http';
import { requireBusiness, requireUser } from './rest';
import type { CloudState, Doc } from './state';

function statusOf(order: Doc): string {
  const t = Array.isArray(order.timeline) ? (order.timeline as Doc[]) : [];
  const last = t[t.length - 1];
  return typeof last?.status === 'string' && last.status ? last.status : 'created';
}

function counts(orders: Doc[]): Doc {
  const agg: Record<string, { count: number }> = {};
  for (const o of orders) {
    const s = statusOf(o);
    agg[s] = { count: (agg[s]?.count ?? 0) + 1 };
  }
  return { total_orders: orders.length, aggregates: agg };
}

const csvCell = (v: unknown) => `"${String(v ?? '').replace(/"/g, '""')}"`;

// Literal paths are added before any "/orders/:id" route so "aggregates" and "export" are never
// read as an order id.
export function addOrderRoutes(router: Router, state: CloudState): void {
  const all = (req: RequestInfo): Doc[] => {
    const b = requireBusiness(state, req, requireUser(state, req));
    return b
      .list('orders')
      .map(({ id, doc }): Doc => ({ id, _id: id, ...doc }))
      .sort((a, z) => String(z.created_at ?? '').localeCompare(String(a.created_at ?? '')));
  };

  router.add('GET', '/orders/aggregates', (req) => ok(counts(all(req))));

  router.add('GET', '/orders', (req) => {
    const orders = all(req);
    const status = (req.query.get('status') ?? '').trim().toLowerCase();
    const term = (req.query.get('search_term') ?? '').trim().toLowerCase();
    const size = Math.max(1, Number(req.query.get('page_size') ?? 10) || 10);
    const page = Math.max(1, Number(req.query.get('page_number') ?? 1) || 1);
    const hits = orders.filter((o) => {
      if (status && statusOf(o).toLowerCase() !== status) return false;
      if (!term) return true;
      const owner = (o.owner ?? {}) as Doc;
      return [o.name, o.reference, o.id, owner.name].some((v) => typeof v === 'string' && v.toLowerCase().includes(term));
    });
    return ok({ orders: hits.slice((page - 1) * size, page * size), total_orders: hits.length, aggregates: counts(orders).aggregates });
  });

  router.add('POST', '/orders/export', (req) => {
    const rows = all(req).map((o) =>
      [o.name ?? o.id, ((o.owner ?? {}) as Doc).name, statusOf(o), o.created_at].map(csvCell).join(','),
    );
    return { status: 200, body: ['Order,Customer,Status,Created', ...rows].join('\r\n'), headers: { 'content-type': 'text/csv; charset=utf-8' } };
  });
}
