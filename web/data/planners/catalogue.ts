// Planners of the product and category commands. Product payloads carry naira as the product form
// shows it; documents hold kobo.
import type { Doc, Effect } from '../engine/types';
import { toKobo } from '../money/money';
import { PlanError } from '../engine/errors';
import type { CommandDomain, PlanContext, PlanReads, PlanResult, Planner } from '../engine/commands';
import { productCreated, productUpdated, settlesProductCodes } from './catalogue-sync';
import { productVariants, stockEffect } from './items';
import { isObj, isText as text } from '../lib/values';

const whole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

function nairaToKobo(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? toKobo(n) : 0;
}

function stockNumber(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
}

export function localSku(itemId: string): string {
  return `LOCAL-${itemId.slice(-6).toUpperCase()}`;
}

function without(payload: Doc, ...keys: string[]): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(payload)) if (!keys.includes(k)) out[k] = v;
  return out;
}

export interface NormalisedVariant {
  entry: Doc;
  // What the caller sent, before defaults were filled in; matching against stored variants needs it.
  given: Doc;
  hadOwnSku: boolean;
}

// The number in a variant SKU of the form "<product SKU>-V<n>", or 0.
function variantNumber(sku: unknown, productSku: string): number {
  if (typeof sku !== 'string') return 0;
  const own = sku.startsWith(`${productSku}-`) ? sku.slice(productSku.length + 1) : sku;
  const m = /^V(\d{1,9})$/.exec(own);
  return m ? Number(m[1]) : 0;
}

// A variant's SKU without the product's SKU in front, when it has it there.
function ownPart(sku: string, productSku: string): string {
  return sku.startsWith(`${productSku}-`) && sku.length > productSku.length + 1 ? sku.slice(productSku.length + 1) : sku;
}

// The highest variant number this product has ever given out. Removed variants leave no trace in
// the list, so the product keeps the mark; a new variant never takes the number (and with it the
// stock history and sales) of one that is gone.
const VARIANT_MARK = '_variant_seq';

export function variantMark(product: Doc | null, productSku: string): number {
  let mark = product && Number.isSafeInteger(product[VARIANT_MARK]) ? (product[VARIANT_MARK] as number) : 0;
  const list = product?.variant_combinations;
  if (Array.isArray(list)) for (const v of list) if (isObj(v)) mark = Math.max(mark, variantNumber(v.sku, productSku));
  return mark;
}

// Gives every entry its full SKU: an own SKU is kept (under the product's prefix), an entry without
// one takes the next number above `mark`. `mark` is raised past every number seen.
export function normaliseVariants(list: unknown, productSku: string, mark = 0): { variants: NormalisedVariant[]; mark: number } {
  if (!Array.isArray(list)) return { variants: [], mark };
  const entries = list.map((raw) => (isObj(raw) ? raw : {}));
  let next = mark;
  for (const given of entries) if (text(given.sku)) next = Math.max(next, variantNumber(given.sku, productSku));
  const variants = entries.map((given) => {
    const hadOwnSku = text(given.sku);
    const own = hadOwnSku ? (given.sku as string) : `V${++next}`;
    const entry: Doc = { ...given };
    entry.sku = own.startsWith(`${productSku}-`) ? own : `${productSku}-${own}`;
    entry.quantity_in_stock = stockNumber(given.quantity_in_stock);
    entry.reserved = stockNumber(given.reserved);
    for (const key of ['price', 'cost_price']) {
      if (given[key] !== undefined && given[key] !== null) entry[key] = nairaToKobo(given[key]);
    }
    return { entry, given, hadOwnSku };
  });
  return { variants, mark: next };
}

function combinationKey(v: Doc): string | null {
  const c = v.combination;
  if (!isObj(c)) return null;
  return Object.keys(c)
    .sort()
    .map((k) => `${k}=${String(c[k])}`.toLowerCase())
    .join('|');
}

// Pairs each entry of an edited list with the stored variant it is, one to one: by SKU when the
// entry names one (same options first, should the store hold a SKU twice), else by the same
// option values. Never by position: a removed variant's place taken by a new one must not hand
// the new one the old one's SKU or stock.
function matchVariants(entries: readonly NormalisedVariant[], current: readonly Doc[]): (Doc | null)[] {
  const taken = new Set<number>();
  const pick = (test: (c: Doc) => boolean): Doc | null => {
    const at = current.findIndex((c, i) => !taken.has(i) && test(c));
    if (at < 0) return null;
    taken.add(at);
    return current[at];
  };
  const out: (Doc | null)[] = entries.map(() => null);
  entries.forEach((v, i) => {
    if (!v.hadOwnSku) return;
    const key = combinationKey(v.given);
    out[i] = pick((c) => c.sku === v.entry.sku && key !== null && combinationKey(c) === key) ?? pick((c) => c.sku === v.entry.sku);
  });
  entries.forEach((v, i) => {
    if (v.hadOwnSku) return;
    const key = combinationKey(v.given);
    if (key !== null) out[i] = pick((c) => combinationKey(c) === key);
  });
  return out;
}

// An edited list as the planner will take it: each entry with its full SKU and the stored variant
// it is, or null for a new one. `mark` is the highest number given out once it is saved.
export function plannedVariants(
  current: readonly Doc[],
  mark: number,
  productSku: string,
  list: unknown,
): { variants: NormalisedVariant[]; matches: (Doc | null)[]; mark: number } {
  const normalised = normaliseVariants(list, productSku, mark);
  return { ...normalised, matches: matchVariants(normalised.variants, current) };
}

// A variant below 0 owes units (sold before anyone counted it); it holds none.
const holdsStock = (variants: readonly Doc[]) => variants.some((v) => stockNumber(v.quantity_in_stock) > 0);

// A product's stock is what its variants hold. The one exception is a figure kept on the product
// itself while no variant has ever held stock (stocked before it had variants, or made with a
// figure and variants at 0): it stays until a variant holds some, rather than being wiped out by
// variants nobody has counted yet, or by one sold below 0 meanwhile. Once they have held stock (`before`, the variants the edit
// starts from), their total is the product's, even when an edit leaves them all at 0.
export function stockWithVariants(variants: readonly Doc[], statedStock: unknown, before: readonly Doc[] = []): number {
  const sum = variants.reduce((s, v) => s + stockNumber(v.quantity_in_stock), 0);
  const stated = stockNumber(statedStock);
  return stated !== 0 && !holdsStock(variants) && !holdsStock(before) ? stated : sum;
}

function inventoryCreate(payload: Doc, ctx: PlanContext): PlanResult {
  const id = text(payload.item_id) ? payload.item_id : ctx.newId();
  const sku = text(payload.SKU) ? payload.SKU : localSku(id);
  const data: Doc = without(payload, 'item_id', 'price', 'cost_price', VARIANT_MARK);
  data.price = nairaToKobo(payload.price);
  data.cost_price = nairaToKobo(payload.cost_price);
  data.SKU = sku;
  data.created_at = ctx.occurredAt;
  data._local = true;
  const { variants, mark } = normaliseVariants(payload.variant_combinations, sku);
  if (variants.length > 0) {
    data.variant_combinations = variants.map((v) => v.entry);
    data.has_variations = true;
    data.quantity_in_stock = stockWithVariants(data.variant_combinations, payload.quantity_in_stock);
    data[VARIANT_MARK] = mark;
  }
  return {
    payload: { ...payload, item_id: id },
    effects: [{ op: 'create', collection: 'inventory_items', id, data }],
  };
}

async function inventoryUpdate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  if (!text(payload.item_id)) throw new PlanError('missing_id', 'item_id is required.');
  const id = payload.item_id;
  const fields: Doc = without(payload, 'item_id', 'price', 'cost_price', VARIANT_MARK);
  for (const key of ['price', 'cost_price']) {
    if (payload[key] !== undefined && payload[key] !== null) fields[key] = nairaToKobo(payload[key]);
  }
  if (Array.isArray(payload.variant_combinations)) {
    const current = (await ctx.getDoc('inventory_items', id)) ?? {};
    const productSku = text(current.SKU) ? current.SKU : localSku(id);
    const currentVariants: Doc[] = Array.isArray(current.variant_combinations)
      ? current.variant_combinations.map((v: unknown) => (isObj(v) ? v : {}))
      : [];
    const { variants, matches, mark } = plannedVariants(currentVariants, variantMark(current, productSku), productSku, payload.variant_combinations);
    const merged = variants.map((v, i) => {
      const match = matches[i];
      if (!match) return v.entry;
      const out: Doc = { ...match, ...v.entry };
      if (match.sku !== undefined) out.sku = match.sku;
      // An entry without a SKU is one the sender took for new, with a new variant's starting
      // stock; it is the stored variant with those values, and an edit never moves the stock an
      // existing variant holds.
      if (!v.hadOwnSku || v.given.quantity_in_stock === undefined || v.given.quantity_in_stock === null) {
        out.quantity_in_stock = match.quantity_in_stock;
      }
      // The server's reservations are not the form's to reset.
      if ((v.given.reserved === undefined || v.given.reserved === null) && match.reserved !== undefined) {
        out.reserved = match.reserved;
      }
      if ((v.given.barcode_ref === undefined || v.given.barcode_ref === null) && match.barcode_ref !== undefined) {
        out.barcode_ref = match.barcode_ref;
      }
      return out;
    });
    fields.variant_combinations = merged;
    fields.has_variations = merged.length > 0;
    fields.quantity_in_stock = stockWithVariants(merged, current.quantity_in_stock, currentVariants);
    fields[VARIANT_MARK] = mark;
    // The server pairs a variant sent without a SKU with the one at its place in the list, which
    // would hand a new variant a removed one's code and stock. Each goes with the code settled
    // here, as its own part under the product's SKU: that still names it once the server has
    // given a product made on this computer a SKU of its own.
    // The mark goes too: the cloud keeps it on the product, so its copy coming back through the
    // change feed still says which numbers removed variants had.
    // A stored variant found by its values keeps the server's stock figure too.
    const sent = variants.map((v, i) => {
      const entry: Doc = { ...v.given, sku: ownPart(String(merged[i].sku), productSku) };
      if (matches[i] && !v.hadOwnSku) delete entry.quantity_in_stock;
      return entry;
    });
    return {
      payload: { ...payload, variant_combinations: sent, [VARIANT_MARK]: mark },
      effects: [{ op: 'merge', collection: 'inventory_items', id, fields }],
    };
  }
  return { payload, effects: [{ op: 'merge', collection: 'inventory_items', id, fields }] };
}

async function inventoryAdjustStock(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const q = payload.quantity;
  if (!text(payload.item_id) || !whole(q) || q === 0) {
    throw new PlanError('bad_adjustment', 'item_id and a non-zero whole quantity are required.');
  }
  const product = await ctx.getDoc('inventory_items', payload.item_id);
  let variant: Doc | null = null;
  const sku = text(payload.sku) ? payload.sku : null;
  if (product) {
    const variants = productVariants(product);
    if (sku === null && variants.length > 0) throw new PlanError('variant_required', 'Choose a variant to adjust.');
    if (sku !== null) {
      variant = variants.find((v) => v.sku === sku) ?? null;
      if (!variant) throw new PlanError('variant_not_found', `Variant not found: ${sku}`);
    }
  } else if (sku !== null) {
    variant = { sku };
  }
  return { payload, effects: [stockEffect(payload.item_id, variant, q)] };
}

function inventoryDelete(payload: Doc): PlanResult {
  if (!text(payload.item_id)) throw new PlanError('missing_id', 'item_id is required.');
  return { payload, effects: [{ op: 'delete', collection: 'inventory_items', id: payload.item_id }] };
}

// The document a command names by id, for the queue to fetch before planning.
export function idReads(collection: string, id: unknown): PlanReads {
  return text(id) ? { docs: [{ collection, id }] } : {};
}

// Create, update and delete by id for collections whose documents are stored as sent.
export function simplePlanners(
  collection: string,
  idKey: string,
  createExtras: (ctx: PlanContext) => Doc,
): { create: Planner; update: Planner; remove: Planner; reads: (payload: Doc) => PlanReads } {
  const missing = () => new PlanError('missing_id', `${idKey} is required.`);
  return {
    reads: (payload) => idReads(collection, payload[idKey]),
    create: (payload, ctx) => {
      const id = text(payload[idKey]) ? (payload[idKey] as string) : ctx.newId();
      const data = { ...without(payload, idKey), ...createExtras(ctx) };
      const effects: Effect[] = [{ op: 'create', collection, id, data }];
      return { payload: { ...payload, [idKey]: id }, effects };
    },
    update: (payload) => {
      if (!text(payload[idKey])) throw missing();
      const id = payload[idKey] as string;
      return { payload, effects: [{ op: 'merge', collection, id, fields: without(payload, idKey) }] };
    },
    remove: (payload) => {
      if (!text(payload[idKey])) throw missing();
      return { payload, effects: [{ op: 'delete', collection, id: payload[idKey] as string }] };
    },
  };
}

// A product sent without a SKU of its own takes one from the server, and its variants theirs with it.
function serverNamesVariants(payload: Doc): boolean {
  const own = text(payload.SKU) && !payload.SKU.startsWith('LOCAL-');
  return !own && Array.isArray(payload.variant_combinations) && payload.variant_combinations.length > 0;
}

const category = simplePlanners('categories', 'category_id', () => ({ _local: true }));
const productReads = (payload: Doc) => idReads('inventory_items', payload.item_id);

declare module '../engine/commands' {
  interface CommandNames {
    'inventory.create': true;
    'inventory.update': true;
    'inventory.adjust_stock': true;
    'inventory.delete': true;
    'category.create': true;
    'category.update': true;
    'category.delete': true;
  }
}

export const catalogueDomain: CommandDomain = {
  name: 'catalogue',
  ownTransaction: settlesProductCodes,
  commands: {
    'inventory.create': {
      plan: inventoryCreate,
      reads: productReads,
      onAccepted: productCreated,
      // A linking device's products reach the server before anything that names them. So does,
      // at any time, a product whose variant codes the server gives: a sale or delivery of one of
      // its variants names the code this computer gave, which the server would not know.
      creates: { field: 'item_id', anywhere: true, linkingOnly: true, always: serverNamesVariants },
    },
    'inventory.update': { plan: inventoryUpdate, onAccepted: productUpdated, reads: productReads },
    'inventory.adjust_stock': { plan: inventoryAdjustStock, reads: productReads },
    'inventory.delete': { plan: inventoryDelete, reads: productReads },
    'category.create': { plan: category.create, creates: { field: 'category_id' }, reads: category.reads },
    'category.update': { plan: category.update, reads: category.reads },
    'category.delete': { plan: category.remove, reads: category.reads },
  },
};
