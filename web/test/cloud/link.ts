// The cloud's side of merging a store into a business that already holds data: match the store's
// products, customers and categories with the business's, list the fields that differ, and keep
// the plan so that the pushed history can be folded onto the matched records.
import { randomBytes } from 'node:crypto';
import type { Business, Conflict, Doc, Plan } from './state';

const PLAN_TTL_MS = 15 * 60_000;

const isObj = (v: unknown): v is Doc => !!v && typeof v === 'object' && !Array.isArray(v);
const norm = (v: unknown): string => (typeof v === 'string' ? v.trim().toLowerCase() : '');

interface Kind {
  collection: string;
  request: 'items' | 'customers' | 'categories';
  counter: string;
  fields: string[];
  // Keys that identify the same record on both sides, tried in order.
  keys: Array<(d: Doc) => string>;
}

const KINDS: Kind[] = [
  {
    collection: 'inventory_items',
    request: 'items',
    counter: 'items',
    fields: ['name', 'price', 'description', 'barcode_ref'],
    keys: [(d) => norm(d.barcode_ref ?? d.barcode), (d) => norm(d.name)],
  },
  {
    collection: 'customers',
    request: 'customers',
    counter: 'customers',
    fields: ['name', 'email', 'phone_no', 'address'],
    keys: [(d) => norm(d.email), (d) => norm(d.phone_no), (d) => norm(d.name)],
  },
  {
    collection: 'categories',
    request: 'categories',
    counter: 'categories',
    fields: ['name', 'description'],
    keys: [(d) => norm(d.name)],
  },
];

export function makePlan(b: Business, request: Doc, now: number): Plan {
  const plan: Plan = {
    plan_id: randomBytes(12).toString('hex'),
    expiresAt: now + PLAN_TTL_MS,
    seqAtPlan: b.seq,
    matches: new Map(),
    conflicts: [],
    stockReview: [],
    counts: {},
  };
  for (const kind of KINDS) {
    const local = Array.isArray(request[kind.request]) ? (request[kind.request] as unknown[]).filter(isObj) : [];
    const cloud = b.list(kind.collection);
    const taken = new Set<string>();
    let matched = 0;
    for (const rec of local) {
      const localId = typeof rec.id === 'string' ? rec.id : '';
      if (!localId) continue;
      const hit = findMatch(kind, rec, cloud, taken);
      if (!hit) continue;
      taken.add(hit.id);
      matched += 1;
      plan.matches.set(`${kind.collection}:${localId}`, hit.id);
      for (const field of kind.fields) {
        const l = rec[field];
        const c = hit.doc[field];
        if (l === undefined || JSON.stringify(l) === JSON.stringify(c)) continue;
        const conflict: Conflict = {
          collection: kind.collection,
          local_id: localId,
          field,
          name: typeof hit.doc.name === 'string' ? hit.doc.name : String(rec.name ?? ''),
          cloud: c ?? null,
          local: l,
        };
        plan.conflicts.push(conflict);
      }
      if (kind.collection === 'inventory_items' && typeof rec.quantity_in_stock === 'number') {
        const cloudQty = typeof hit.doc.quantity_in_stock === 'number' ? hit.doc.quantity_in_stock : 0;
        if (cloudQty !== rec.quantity_in_stock) {
          plan.stockReview.push({ name: rec.name ?? hit.doc.name ?? '', item_id: hit.id, cloud: cloudQty, local: rec.quantity_in_stock });
        }
      }
    }
    plan.counts[`${kind.counter}_matched`] = matched;
    plan.counts[`${kind.counter}_new`] = local.length - matched;
  }
  return plan;
}

function findMatch(kind: Kind, rec: Doc, cloud: Array<{ id: string; doc: Doc }>, taken: Set<string>) {
  for (const key of kind.keys) {
    const want = key(rec);
    if (!want) continue;
    const hit = cloud.find((c) => !taken.has(c.id) && key(c.doc) === want);
    if (hit) return hit;
  }
  return undefined;
}

export function planAnswer(plan: Plan): Doc {
  return {
    plan_id: plan.plan_id,
    expires_at: new Date(plan.expiresAt).toISOString().replace(/\.\d{3}Z$/, 'Z'),
    counts: plan.counts,
    conflicts: plan.conflicts,
    stock_review: plan.stockReview,
  };
}

// What a business already holds, by collection; an empty record means a replace link may start.
export function businessCounts(b: Business): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const c of ['inventory_items', 'customers', 'categories', 'sales']) {
    const n = b.count(c);
    if (n) counts[c] = n;
  }
  return counts;
}
