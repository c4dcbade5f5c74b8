// Product and category documents turned into the records the catalogue screens were written for:
// the cloud's product shape, with money in naira.
import { textOf as text } from '../lib/values';
import { toNaira } from '../money/money';

export interface StoredDoc {
  id: string;
  data: Record<string, unknown>;
}

export interface CategoryView {
  _id: string;
  id: string;
  name: string;
  description: string;
}

export interface ProductView {
  id: string;
  SKU: string;
  name: string;
  description: string;
  slug: string;
  unit_of_measure: string;
  price: number;
  cost_price: number;
  pricing_currency: string;
  quantity_in_stock: number;
  reorder_point: number;
  reorder_quantity: number;
  category_id: string | null;
  category_name: string;
  tax_group_id: string | null;
  image_url: unknown;
  variations: unknown[];
  variant_combinations: unknown[];
  visible: boolean;
  is_digital: boolean;
  created_at: string | null;
  updated_at: string | null;
  barcode: null;
  barcode_ref: string | null;
  weight: number;
  valuation: number;
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

// Documents hold kobo, possibly with fractions from percentage promotions; views show whole kobo.
export function kobo(v: unknown): number {
  return Math.round(num(v));
}

// A stored amount as the naira the views show.
export function nairaOf(v: unknown): number {
  return toNaira(kobo(v));
}

export function capitalise(name: string): string {
  return name ? name.charAt(0).toUpperCase() + name.slice(1).toLowerCase() : '';
}

const ZONELESS = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;

// The server sometimes writes times without a zone; those are UTC.
export function viewTime(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const m = ZONELESS.exec(v);
  return m ? `${m[1]}T${m[2]}Z` : v;
}

function variantView(entry: unknown, local: boolean): unknown {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return entry;
  const out: Record<string, unknown> = { ...(entry as Record<string, unknown>) };
  for (const key of ['price', 'cost_price']) {
    if (typeof out[key] === 'number') out[key] = nairaOf(out[key]);
  }
  // Products made on this computer already store the adjustment as typed.
  if (!local && typeof out.price_adjustment === 'number') out.price_adjustment = nairaOf(out.price_adjustment);
  return out;
}

export function productView(doc: StoredDoc, categoryNames: ReadonlyMap<string, string> | Record<string, string> = {}): ProductView {
  const d = doc.data ?? {};
  const priceKobo = kobo(d.price);
  const stock = num(d.quantity_in_stock);
  const categoryId = textOrNull(d.category_id);
  const fromMap =
    categoryId === null
      ? undefined
      : categoryNames instanceof Map
        ? categoryNames.get(categoryId)
        : Object.prototype.hasOwnProperty.call(categoryNames, categoryId)
          ? (categoryNames as Record<string, string>)[categoryId]
          : undefined;
  const categoryName = fromMap ?? (typeof d.category_name === 'string' ? d.category_name : '');
  const image = d.image_url;
  const local = d._local === true;
  return {
    id: doc.id,
    SKU: text(d.SKU),
    name: text(d.name),
    description: text(d.description),
    slug: text(d.slug),
    unit_of_measure: text(d.unit_of_measure),
    price: priceKobo / 100,
    cost_price: nairaOf(d.cost_price),
    pricing_currency: typeof d.pricing_currency === 'string' ? d.pricing_currency : 'NGN',
    quantity_in_stock: stock,
    reorder_point: num(d.reorder_point),
    reorder_quantity: num(d.reorder_quantity),
    category_id: categoryId,
    category_name: capitalise(categoryName),
    tax_group_id: textOrNull(d.tax_group_id),
    image_url: Array.isArray(image) ? image : typeof image === 'string' ? image : '',
    variations: Array.isArray(d.variations) ? d.variations : [],
    variant_combinations: Array.isArray(d.variant_combinations)
      ? d.variant_combinations.map((v) => variantView(v, local))
      : [],
    visible: d.visible !== false,
    is_digital: d.is_digital === true,
    created_at: viewTime(d.created_at),
    updated_at: viewTime(d.updated_at),
    barcode: null,
    barcode_ref: textOrNull(d.barcode_ref),
    weight: num(d.weight, 0.5),
    valuation: Math.round(priceKobo * stock) / 100,
  };
}

export function categoryView(doc: StoredDoc): CategoryView {
  const d = doc.data ?? {};
  return { _id: doc.id, id: doc.id, name: text(d.name), description: text(d.description) };
}

export function categoryNames(docs: readonly StoredDoc[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const doc of docs) names.set(doc.id, text(doc.data?.name));
  return names;
}

// A product copy must get codes of its own, so the variants are sent without theirs.
export function variationsWithoutCodes(list: readonly unknown[]): unknown[] {
  return list.map((entry) => {
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return entry;
    const { SKU: _sku, barcode: _barcode, ...rest } = entry as Record<string, unknown>;
    return rest;
  });
}
