// The merge plan: what this store holds, sent for the cloud to compare with the business, and the
// owner's answer to each difference.
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { isObj } from '../lib/values';
import { LinkError } from './errors';

export const PLAN_LIMITS = { products: 20000, customers: 20000, categories: 2000 } as const;
const PAGE = 500;

export interface Conflict {
  collection: string;
  local_id: string;
  field: string;
  name: string;
  cloud: unknown;
  local: unknown;
}

export interface MergePlan {
  plan_id: string;
  expires_at: string;
  counts: Record<string, number>;
  conflicts: Conflict[];
  stock_review: Doc[];
}

export interface PlanRequest {
  device_id: string;
  items: Doc[];
  customers: Doc[];
  categories: Doc[];
}

export interface Resolutions {
  default: 'cloud';
  overrides: Array<{ collection: string; local_id: string; field: string; choose: 'local' }>;
}

export type ConflictChoice = 'cloud' | 'local';

async function readAll(engine: LocalEngine, collection: string): Promise<Array<{ id: string; data: Doc }>> {
  const out: Array<{ id: string; data: Doc }> = [];
  for (let offset = 0; ; offset += PAGE) {
    const page = await engine.listDocs(collection, { limit: PAGE, offset });
    out.push(...page);
    if (page.length < PAGE) return out;
  }
}

// Empty values say nothing the cloud could compare, so they are left out.
function compact(record: Doc): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(record)) if (v !== null && v !== undefined && v !== '') out[k] = v;
  return out;
}

function itemRecord(id: string, d: Doc): Doc {
  const variants = Array.isArray(d.variant_combinations)
    ? d.variant_combinations
        .filter((v: unknown): v is Doc => isObj(v) && typeof v.sku === 'string')
        .map((v) => ({ sku: v.sku, combination: v.combination ?? v.attributes ?? {} }))
    : undefined;
  return compact({
    id,
    name: d.name,
    barcode_ref: d.barcode_ref ?? d.barcode,
    price: typeof d.price === 'number' ? d.price : undefined,
    description: d.description,
    quantity_in_stock: typeof d.quantity_in_stock === 'number' ? d.quantity_in_stock : undefined,
    variants,
  });
}

export async function buildPlanRequest(engine: LocalEngine): Promise<PlanRequest> {
  const [items, customers, categories] = await Promise.all([
    readAll(engine, 'inventory_items'),
    readAll(engine, 'customers'),
    readAll(engine, 'categories'),
  ]);
  const checks: Array<[number, number, string]> = [
    [items.length, PLAN_LIMITS.products, 'products'],
    [customers.length, PLAN_LIMITS.customers, 'customers'],
    [categories.length, PLAN_LIMITS.categories, 'categories'],
  ];
  for (const [n, limit, what] of checks) {
    if (n > limit) throw new LinkError('failed', `This store has ${n} ${what}; a merge handles at most ${limit}. Contact Vorna support.`);
  }
  return {
    device_id: engine.deviceId,
    items: items.map(({ id, data }) => itemRecord(id, data)),
    customers: customers.map(({ id, data }) =>
      compact({ id, name: data.name, email: data.email, phone_no: data.phone_no, address: data.address }),
    ),
    categories: categories.map(({ id, data }) => compact({ id, name: data.name, description: data.description })),
  };
}

export function readPlan(answer: unknown): MergePlan {
  const a = isObj(answer) ? answer : {};
  return {
    plan_id: a.plan_id === undefined || a.plan_id === null ? '' : String(a.plan_id),
    expires_at: typeof a.expires_at === 'string' ? a.expires_at : '',
    counts: isObj(a.counts) ? (a.counts as Record<string, number>) : {},
    conflicts: Array.isArray(a.conflicts) ? (a.conflicts.filter(isObj) as Conflict[]) : [],
    stock_review: Array.isArray(a.stock_review) ? (a.stock_review.filter(isObj) as Doc[]) : [],
  };
}

export function conflictKey(c: Pick<Conflict, 'collection' | 'local_id' | 'field'>): string {
  return [c.collection, c.local_id, c.field].join(':');
}

// Everything keeps the cloud's value except what the owner chose to keep from this computer.
export function resolutionsFrom(conflicts: readonly Conflict[], choices: Readonly<Record<string, ConflictChoice>>): Resolutions {
  return {
    default: 'cloud',
    overrides: conflicts
      .filter((c) => choices[conflictKey(c)] === 'local')
      .map((c) => ({ collection: c.collection, local_id: c.local_id, field: c.field, choose: 'local' as const })),
  };
}
