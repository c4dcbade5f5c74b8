// What the inventory screens work out for themselves: stock states and their words, the value
// lists and combinations of the variations editor, barcode numbers and the product form's checks
// and payloads. Prices here are naira, as the catalogue service's records are.
import { readCount, readKobo, textOf, type NumberProblem } from '../lib';

export type StockState = 'out' | 'low' | 'in';

const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};

export function stockState(quantity: unknown, reorderPoint?: unknown): StockState {
  const q = num(quantity);
  if (q <= 0) return 'out';
  const set = typeof reorderPoint === 'number' && Number.isFinite(reorderPoint);
  if (set && q <= (reorderPoint as number)) return 'low';
  return 'in';
}

export const STOCK_LABELS: Record<StockState, string> = { out: 'Out of stock', low: 'Running low', in: 'In stock' };

const UNCHANGED_UNITS = new Set(
  'each ea kg g mg l ml cl dl m cm mm km ft in oz lb lbs pc pcs dz yd'.split(' '),
);

export function pluralUnit(unit: string): string {
  const words = unit.trim().replace(/\s+/g, ' ').split(' ');
  const first = words[0] ?? '';
  if (first === '') return '';
  const keep =
    UNCHANGED_UNITS.has(first.toLowerCase()) || /[0-9.]/.test(first) || /s$/i.test(first) || first.length < 3;
  if (!keep) {
    if (/(x|z|ch|sh)$/i.test(first)) words[0] = `${first}es`;
    else if (/[^aeiou]y$/i.test(first)) words[0] = `${first.slice(0, -1)}ies`;
    else words[0] = `${first}s`;
  }
  return words.join(' ');
}

export function quantityText(quantity: unknown, unit?: string | null): string {
  const q = Math.max(0, num(quantity));
  const digits = new Intl.NumberFormat('en-US').format(q);
  const u = (unit ?? '').trim();
  if (!u) return digits;
  return `${digits} ${q === 1 ? u.replace(/\s+/g, ' ') : pluralUnit(u)}`;
}

// Kobo, so that a shelf of many items adds up without float drift.
export function stockWorth(quantity: unknown, costNaira: unknown, priceNaira: unknown): { kobo: number; atCost: boolean } {
  const q = Math.max(0, num(quantity));
  const cost = num(costNaira);
  const atCost = cost > 0;
  const each = Math.round((atCost ? cost : num(priceNaira)) * 100);
  return { kobo: q * each, atCost };
}

// ---- value lists and combinations

export function splitValues(text: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of text.split(/[,;\n\r\u060C\uFF0C]/)) {
    const v = raw.trim().replace(/\s+/g, ' ');
    if (!v || seen.has(v.toLowerCase())) continue;
    seen.add(v.toLowerCase());
    out.push(v);
  }
  return out;
}

export function mergeValues(current: readonly string[], more: readonly string[]): string[] {
  return splitValues([...current, ...more].join('\n'));
}

export interface VariationOption {
  name: string;
  values: string[];
}

export interface Combination {
  combination: Record<string, string>;
  quantity_in_stock: number;
  price?: number | null;
  cost_price?: number | null;
  sku?: string;
  SKU?: string;
  barcode?: string;
}

export function combinationKey(combination: Record<string, string>): string {
  return Object.keys(combination)
    .sort()
    .map((k) => `${k}=${combination[k]}`.toLowerCase())
    .join('|');
}

export function combinationLabel(combination: Record<string, unknown> | null | undefined): string {
  return Object.values(combination ?? {})
    .map((v) => String(v))
    .join(' / ');
}

export type RandomDigits = (count: number) => string;

export const cryptoDigits: RandomDigits = (count) => {
  const bytes = new Uint32Array(count);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => String(b % 10)).join('');
};

// `existing` are the variants the product has today: one whose values come back (a value or an
// option removed and added again, the only way to reorder them) is that same variant, with its
// SKU, barcode, price and stock, not a new one that would take its place and drop its stock.
export function rebuildCombinations(
  options: readonly VariationOption[],
  current: readonly Combination[],
  defaultStock: number,
  random: RandomDigits = cryptoDigits,
  existing: readonly Combination[] = [],
): Combination[] {
  if (options.length === 0 || options.some((o) => o.values.length === 0)) return [];
  let choices: Record<string, string>[] = [{}];
  for (const option of options) {
    const next: Record<string, string>[] = [];
    for (const partial of choices) for (const value of option.values) next.push({ ...partial, [option.name]: value });
    choices = next;
  }
  const byKey = new Map(current.map((c) => [combinationKey(c.combination), c]));
  const kept = choices.map((combination) => byKey.get(combinationKey(combination)));
  const held = new Set(kept.map((c) => c?.sku).filter(Boolean));
  const stored = new Map<string, Combination>();
  for (const c of existing) {
    const key = combinationKey(c.combination);
    if (c.sku && !held.has(c.sku) && !stored.has(key)) stored.set(key, c);
  }
  return choices.map((combination, i) => {
    const same = kept[i] ?? stored.get(combinationKey(combination));
    if (same) return { ...same, combination };
    const values = Object.values(combination);
    // The first digit after "200" is never 0, so the number stays 12 digits long.
    const tail = String(1 + (Number(random(1)) % 9)) + random(8);
    return {
      combination,
      quantity_in_stock: defaultStock,
      SKU: `SKU-${values.map((v) => v.replace(/\s+/g, '')).join('-')}`.toUpperCase(),
      barcode: `200${tail}`,
    };
  });
}

export function ean13CheckDigit(twelve: string): number {
  let sum = 0;
  for (let i = 0; i < twelve.length; i++) sum += Number(twelve[i]) * (i % 2 === 0 ? 1 : 3);
  return (10 - (sum % 10)) % 10;
}

export function makeBarcodeNumber(used: ReadonlySet<string>, random: RandomDigits = cryptoDigits): string {
  for (let attempt = 0; attempt < 20; attempt++) {
    const twelve = `200${random(9)}`;
    const code = `${twelve}${ean13CheckDigit(twelve)}`;
    if (!used.has(code)) return code;
  }
  return '';
}

// "Set for all": a price that cannot be read leaves prices alone; stock never overwrites a locked variant.
export function setForAll(
  list: readonly Combination[],
  priceText: string,
  stockText: string,
  locked: (c: Combination) => boolean,
): Combination[] {
  const price = readKobo(priceText);
  const usePrice = price.ok;
  let stock: number | null = null;
  if (stockText.trim() !== '') {
    const n = readCount(stockText, { floor: true });
    stock = n.ok ? n.value : 0;
  }
  return list.map((c) => ({
    ...c,
    ...(usePrice ? { price: price.value / 100 } : {}),
    ...(stock !== null && !locked(c) ? { quantity_in_stock: stock } : {}),
  }));
}

// ---- the product form

export interface ProductFormValues {
  name: string;
  description: string;
  price: string;
  cost_price: string;
  quantity_in_stock: string;
  reorder_point: string;
  reorder_quantity: string;
  unit_of_measure: string;
  category_id: string;
  tax_group_id: string;
  SKU: string;
  barcode: string;
  image_url: string;
}

export function emptyProductForm(): ProductFormValues {
  return {
    name: '',
    description: '',
    price: '',
    cost_price: '',
    quantity_in_stock: '0',
    reorder_point: '0',
    reorder_quantity: '0',
    unit_of_measure: 'pcs',
    category_id: '',
    tax_group_id: '',
    SKU: '',
    barcode: '',
    image_url: '',
  };
}

type Obj = Record<string, unknown>;
const numText = (v: unknown, zeroEmpty = false): string =>
  typeof v === 'number' && Number.isFinite(v) ? (zeroEmpty && v === 0 ? '' : String(v)) : '';

export function formFromProduct(p: Obj): ProductFormValues {
  const image = Array.isArray(p.image_url) ? p.image_url[0] : p.image_url;
  return {
    name: textOf(p.name),
    description: textOf(p.description),
    price: numText(p.price),
    cost_price: numText(p.cost_price, true),
    quantity_in_stock: numText(p.quantity_in_stock) || '0',
    reorder_point: numText(p.reorder_point) || '0',
    reorder_quantity: numText(p.reorder_quantity) || '0',
    unit_of_measure: textOf(p.unit_of_measure),
    category_id: textOf(p.category_id),
    tax_group_id: textOf(p.tax_group_id),
    SKU: textOf(p.SKU),
    barcode: textOf(p.barcode_ref),
    image_url: textOf(image),
  };
}

export function variantsFromProduct(p: Obj): { variations: VariationOption[]; variant_combinations: Combination[] } {
  const variations = (Array.isArray(p.variations) ? p.variations : [])
    .filter((o): o is Obj => !!o && typeof o === 'object' && typeof (o as Obj).name === 'string' && Array.isArray((o as Obj).values))
    .map((o) => ({ name: o.name as string, values: (o.values as unknown[]).map((v) => String(v)) }));
  const variant_combinations = (Array.isArray(p.variant_combinations) ? p.variant_combinations : [])
    .filter((c): c is Obj => !!c && typeof c === 'object' && typeof (c as Obj).sku === 'string')
    .map((c) => ({
      combination: Object.fromEntries(Object.entries((c.combination as Obj) ?? {}).map(([k, v]) => [k, String(v)])),
      quantity_in_stock: num(c.quantity_in_stock),
      price: typeof c.price === 'number' ? c.price : null,
      cost_price: typeof c.cost_price === 'number' ? c.cost_price : null,
      sku: c.sku as string,
      SKU: c.sku as string,
      barcode: textOf(c.barcode_ref),
    }));
  return { variations, variant_combinations };
}

// Naira from a money box (0 when it cannot be read: the form's check refuses such a box first).
const naira = (t: string): number => {
  const r = readKobo(t);
  return r.ok ? r.value / 100 : 0;
};
const count = (t: string): number => {
  const r = readCount(t);
  return r.ok ? r.value : 0;
};

type NumberBox = 'price' | 'cost_price' | 'quantity_in_stock' | 'reorder_point' | 'reorder_quantity';

function words(plain: string, tooBig: string, places?: string): Record<NumberProblem, string> {
  return { empty: plain, format: plain, negative: plain, fraction: plain, decimals: places ?? plain, too_big: tooBig };
}

// What each number box of the product form says about its problems; the form's one message line
// and the box itself use the same words.
export const PRODUCT_NUMBER_WORDS: Record<NumberBox, Record<NumberProblem, string>> = {
  price: words(
    'Enter the selling price (0 or more).',
    'The selling price can be at most ₦1,000,000,000.',
    'The selling price can have at most two places after the point.',
  ),
  cost_price: words(
    'The cost price must be a number, 0 or more.',
    'The cost price can be at most ₦1,000,000,000.',
    'The cost price can have at most two places after the point.',
  ),
  quantity_in_stock: words('Stock must be a whole number, 0 or more.', 'Stock can be at most 1,000,000.'),
  reorder_point: words('Reorder point must be a whole number, 0 or more.', 'Reorder point can be at most 1,000,000.'),
  reorder_quantity: words('Reorder quantity must be a whole number, 0 or more.', 'Reorder quantity can be at most 1,000,000.'),
};

export function checkProductForm(form: ProductFormValues, mode: 'create' | 'edit'): string | null {
  if (form.name.trim() === '') return 'Enter the product name.';
  if (form.category_id === '') return 'Choose a category (or add a new one).';
  const boxes: [NumberBox, 'money' | 'count', boolean][] = [
    ['price', 'money', true],
    ['cost_price', 'money', false],
    ...(mode === 'create' ? ([['quantity_in_stock', 'count', true]] as [NumberBox, 'count', boolean][]) : []),
    ['reorder_point', 'count', false],
    ['reorder_quantity', 'count', false],
  ];
  for (const [key, kind, required] of boxes) {
    const r = kind === 'money' ? readKobo(form[key]) : readCount(form[key]);
    if (!r.ok && (required || r.problem !== 'empty')) return PRODUCT_NUMBER_WORDS[key][r.problem];
  }
  return null;
}

export function createPayload(form: ProductFormValues, variants: { variations: VariationOption[]; variant_combinations: Combination[] }): Obj {
  const out: Obj = {
    name: form.name.trim(),
    category_id: form.category_id,
    price: naira(form.price),
    quantity_in_stock: count(form.quantity_in_stock),
    reorder_point: count(form.reorder_point),
    reorder_quantity: count(form.reorder_quantity),
  };
  if (form.description.trim()) out.description = form.description;
  if (form.cost_price.trim()) out.cost_price = naira(form.cost_price);
  if (form.unit_of_measure.trim()) out.unit_of_measure = form.unit_of_measure.trim();
  if (form.tax_group_id) out.tax_group_id = form.tax_group_id;
  if (form.SKU.trim()) out.SKU = form.SKU.trim();
  if (form.barcode.trim()) out.barcode_ref = form.barcode.trim();
  if (form.image_url) out.image_url = form.image_url;
  if (variants.variations.length) out.variations = variants.variations;
  if (variants.variant_combinations.length) out.variant_combinations = variants.variant_combinations;
  return out;
}

export function variantsChanged(
  before: { variations: VariationOption[]; variant_combinations: Combination[] },
  after: { variations: VariationOption[]; variant_combinations: Combination[] },
): boolean {
  if (JSON.stringify(before.variations) !== JSON.stringify(after.variations)) return true;
  if (before.variant_combinations.length !== after.variant_combinations.length) return true;
  return before.variant_combinations.some((a, i) => {
    const b = after.variant_combinations[i];
    return (
      (a.sku ?? '') !== (b.sku ?? '') ||
      JSON.stringify(a.combination) !== JSON.stringify(b.combination) ||
      (a.price ?? 0) !== (b.price ?? 0) ||
      (a.cost_price ?? 0) !== (b.cost_price ?? 0) ||
      (a.barcode ?? '') !== (b.barcode ?? '')
    );
  });
}

export function updatePayload(
  id: string,
  form: ProductFormValues,
  original: Obj,
  before: { variations: VariationOption[]; variant_combinations: Combination[] },
  after: { variations: VariationOption[]; variant_combinations: Combination[] },
): Obj {
  const out: Obj = {
    id,
    name: form.name.trim(),
    description: form.description,
    price: naira(form.price),
    cost_price: naira(form.cost_price),
    reorder_point: count(form.reorder_point),
    reorder_quantity: count(form.reorder_quantity),
    unit_of_measure: form.unit_of_measure,
    category_id: form.category_id,
    image_url: form.image_url,
  };
  const oldTax = textOf(original.tax_group_id);
  if (form.tax_group_id !== oldTax) out.tax_group_id = form.tax_group_id || null;
  // Emptied code boxes clear the stored codes; leaving the keys out would keep the old ones.
  if (form.SKU.trim()) out.SKU = form.SKU.trim();
  else if (textOf(original.SKU)) out.SKU = '';
  if (form.barcode.trim()) out.barcode_ref = form.barcode.trim();
  else if (textOf(original.barcode_ref)) out.barcode_ref = '';
  if (variantsChanged(before, after)) {
    out.variations = after.variations;
    out.variant_combinations = after.variant_combinations.map((c) => {
      if (c.sku) {
        const kept: Obj = { combination: c.combination, sku: c.sku };
        if (c.price != null) kept.price = c.price;
        if (c.cost_price != null) kept.cost_price = c.cost_price;
        if (c.barcode) kept.barcode_ref = c.barcode;
        return kept;
      }
      const added: Obj = { combination: c.combination, quantity_in_stock: c.quantity_in_stock || 0 };
      if (c.price != null) added.price = c.price;
      if (c.cost_price != null) added.cost_price = c.cost_price;
      return added;
    });
  }
  return out;
}

// Variants that exist today and would be gone after this save.
export function removesVariants(before: readonly Combination[], after: readonly Combination[]): boolean {
  const kept = new Set(after.map((c) => c.sku).filter(Boolean));
  return before.some((c) => c.sku && !kept.has(c.sku));
}

// "Counted a different number": the live line under the count.
export function countLine(recorded: number, countText: string): string {
  const r = readCount(countText);
  if (!r.ok) return `Vorna shows ${recorded} now.`;
  const counted = r.value;
  if (counted === recorded) return `Vorna already shows ${recorded}. Nothing to change.`;
  const d = counted - recorded;
  return `Vorna shows ${recorded}. After this: ${counted} (${d > 0 ? '+' : '\u2212'}${Math.abs(d)}).`;
}

export function receiptRefText(reference: string | null | undefined): string {
  const r = reference ?? '';
  return /^\d{7,}$/.test(r) ? `#${r.slice(-6)}` : r;
}

// The "Category" filter only filters by a value that is a real id.
export function looksLikeId(value: string): boolean {
  return value.length > 15 || /^[0-9a-f]{24}$/i.test(value);
}

export function deleteText(stock: number, variants: number): string {
  let t = 'It comes off your product list for good';
  if (stock > 0) t += `, with the ${stock} in stock`;
  if (variants > 0) t += ` across ${variants} variants`;
  return `${t}. Sales you already made keep it on their receipts.`;
}
