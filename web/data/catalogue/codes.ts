// A SKU or barcode belongs to one product or variant in a store: a scan or a search by code must
// never have two answers. Checked before a product is saved from the form and for every row of
// an import, against the code table.
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { isObj } from '../lib/values';
import { plannedVariants, variantMark } from '../planners/catalogue';
import { codeHolders, type CodeHolder } from '../stock/queries';

export interface WantedCode {
  code: string;
  what: 'SKU' | 'barcode';
  // The variant that will carry it; absent or null for the product's own code.
  variantSku?: string | null;
  // False for a code this holder carries already.
  fresh?: boolean;
}

// The code as the table compares it: outer white space and letter case never make two codes apart.
export function codeKey(code: string): string {
  return code.replace(/^[ \t\n\r]+|[ \t\n\r]+$/g, '').replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function variantOf(product: Doc, sku: string): Doc | null {
  const list = product.variant_combinations;
  if (!Array.isArray(list)) return null;
  return (list.find((v: unknown) => isObj(v) && v.sku === sku) as Doc | undefined) ?? null;
}

// How a holder is named to the person: the product, and the variant's values in brackets.
export function holderName(h: Pick<CodeHolder, 'variantSku' | 'product'>): string {
  const name = typeof h.product.name === 'string' && h.product.name.trim() !== '' ? h.product.name.trim() : 'another product';
  if (h.variantSku === null) return name;
  const v = variantOf(h.product, h.variantSku);
  const values = v && isObj(v.combination) ? Object.values(v.combination).filter((x) => x !== null && x !== '').map(String) : [];
  return `${name} (${values.length ? values.join(' / ') : h.variantSku})`;
}

export function clashMessage(want: WantedCode, name: string): string {
  return `The ${want.what} ${want.code.trim()} is already on ${name}. A code can be on one product only.`;
}

// The first new code of `wanted` that something else carries, as the message to show; null when
// all are free. `wanted` is every code the product will carry once saved, so that two of its own
// variants cannot share one either; a code it already carries (`fresh` false) is left as it is,
// even where an older store holds it twice.
export function codeClash(holders: readonly CodeHolder[], itemId: string | null, wanted: readonly WantedCode[]): string | null {
  const byKey = new Map<string, WantedCode[]>();
  for (const w of wanted) {
    const key = codeKey(w.code);
    if (key === '') continue;
    byKey.set(key, [...(byKey.get(key) ?? []), w]);
  }
  for (const [key, list] of byKey) {
    const fresh = list.find((w) => w.fresh !== false);
    if (!fresh) continue;
    if (new Set(list.map((w) => w.variantSku ?? null)).size > 1) return `The ${fresh.what} ${fresh.code.trim()} is used twice in this product.`;
    const other = holders.find((h) => h.code === key && h.itemId !== itemId);
    if (other) return clashMessage(fresh, holderName(other));
  }
  return null;
}

export async function checkCodesFree(engine: LocalEngine, itemId: string | null, wanted: readonly WantedCode[]): Promise<void> {
  const keys = [...new Set(wanted.filter((w) => w.fresh !== false).map((w) => codeKey(w.code)).filter((k) => k !== ''))];
  if (keys.length === 0) return;
  const problem = codeClash(await codeHolders(engine, keys), itemId, wanted);
  if (problem) throw new Error(problem);
}

const codeText = (v: unknown): string | null =>
  typeof v === 'string' && v.trim() !== '' ? v : typeof v === 'number' && Number.isInteger(v) ? String(v) : null;

// Every code a product document carries, by holder. Variants not yet given a SKU stand apart by
// their place in the list.
export function codesOfProduct(doc: Doc | null): WantedCode[] {
  if (!doc) return [];
  const out: WantedCode[] = [];
  const add = (v: unknown, what: WantedCode['what'], variantSku: string | null) => {
    const code = codeText(v);
    if (code !== null) out.push({ code, what, variantSku });
  };
  add(doc.SKU, 'SKU', null);
  add(doc.barcode_ref, 'barcode', null);
  add(doc.barcode, 'barcode', null);
  const list = Array.isArray(doc.variant_combinations) ? doc.variant_combinations : [];
  list.forEach((v: unknown, i: number) => {
    if (!isObj(v)) return;
    const holder = typeof v.sku === 'string' && v.sku !== '' ? v.sku : `#new-${i}`;
    add(v.sku, 'SKU', holder);
    add(v.barcode_ref, 'barcode', holder);
  });
  return out;
}

// The codes of `after`, each marked fresh unless `before` already had it on the same holder.
export function freshCodes(before: Doc | null, after: Doc): WantedCode[] {
  const had = new Set(codesOfProduct(before).map((c) => `${codeKey(c.code)}\u0000${c.variantSku ?? ''}`));
  return codesOfProduct(after).map((c) => ({ ...c, fresh: !had.has(`${codeKey(c.code)}\u0000${c.variantSku ?? ''}`) }));
}

// Variants added without a SKU take the next numbers under the product's SKU. A number whose code
// something else already carries (a SKU or barcode typed by hand on another product) is passed
// over, so that a scan of it never has two answers: the new variants are given free numbers
// outright. Returns the list unchanged when nothing clashes.
export async function numberNewVariants(engine: LocalEngine, current: Doc | null, productSku: string, list: unknown): Promise<unknown> {
  if (!Array.isArray(list)) return list;
  const stored: Doc[] = Array.isArray(current?.variant_combinations) ? current.variant_combinations.filter(isObj) : [];
  const mark = variantMark(current, productSku);
  const { variants, matches, mark: after } = plannedVariants(stored, mark, productSku, list);
  const fresh = variants.flatMap((v, i) => (!v.hadOwnSku && !matches[i] ? [i] : []));
  if (fresh.length === 0) return list;
  const skuOf = (n: number) => `${productSku}-V${n}`;
  const heldAmong = async (skus: readonly string[]) =>
    new Set((await codeHolders(engine, skus.map(codeKey))).map((h) => h.code));
  const held = await heldAmong(fresh.map((i) => String(variants[i].entry.sku)));
  if (held.size === 0) return list;

  // Every entry without a SKU took one number in turn, matched or not.
  let n = after - variants.filter((v) => !v.hadOwnSku).length;
  const out = [...list];
  let k = 0;
  while (k < fresh.length) {
    const window = Array.from({ length: fresh.length - k + 8 }, (_, j) => n + 1 + j);
    const taken = await heldAmong(window.map(skuOf));
    for (const candidate of window) {
      n = candidate;
      if (taken.has(codeKey(skuOf(candidate)))) continue;
      out[fresh[k]] = { ...(isObj(list[fresh[k]]) ? list[fresh[k]] : {}), sku: skuOf(candidate) };
      k += 1;
      if (k === fresh.length) break;
    }
  }
  return out;
}
