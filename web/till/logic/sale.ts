// The till's decisions around one sale that need no screen: what a scanned or typed code means,
// what stops a sale, and what is sent to be recorded.
import {
  activeVariants,
  lineDiscount,
  overStockLines,
  overStockMessage,
  toKobo,
  variantItem,
  variantLabel,
  type CartItem,
  type CartLine,
  type Variant,
} from '../../data/money';
import { ean13CheckDigit } from '../../data/products/products';
import type { CartDraft, TillTotals } from '../../data/till';
import type { PaymentEntry } from './openSales';
import { normaliseCardRef, normaliseLast4 } from './payment';

type Product = Record<string, unknown>;

export type LookupResult =
  | { kind: 'variant'; product: Product; item: CartItem; label: string }
  | { kind: 'product'; product: Product }
  | { kind: 'many'; count: number }
  | { kind: 'none' };

const same = (a: unknown, code: string) => typeof a === 'string' && a.trim().toLowerCase() === code;

// `products` is the catalogue's answer for the code: the products whose codes carry it, or the
// search for it (up to 50) when none does; `variantSku` names the variant the code belongs to.
export function matchCode(code: string, products: readonly Product[], fromSearch: boolean, variantSku: string | null = null): LookupResult {
  const c = code.trim().toLowerCase();
  if (variantSku !== null) {
    for (const p of products) {
      const v = activeVariants(p).find((x: Variant) => x.sku === variantSku);
      if (v) return { kind: 'variant', product: p, item: variantItem(p, v), label: variantLabel(v) };
    }
  }
  for (const p of products) {
    const v = activeVariants(p).find((x: Variant) => same(x.barcode_ref, c) || same(x.sku, c));
    if (v) return { kind: 'variant', product: p, item: variantItem(p, v), label: variantLabel(v) };
  }
  const exact = products.find((p) => same(p.barcode, c) || same(p.barcode_ref, c) || same(p.SKU, c));
  if (exact) return { kind: 'product', product: exact };
  if (products.length === 1) return { kind: 'product', product: products[0] };
  if (fromSearch && products.length > 1) return { kind: 'many', count: products.length };
  return { kind: 'none' };
}

// Whether a burst the scanner is still typing already reads as a whole retail barcode (EAN-8,
// UPC-A, EAN-13, GTIN-14) with its check digit right: the code can be asked for before the Enter
// that ends it. The first digits of a longer code pass now and then, which costs one look in the
// code table.
export function isGtin(code: string): boolean {
  if (!/^(?:[0-9]{8}|[0-9]{12,14})$/.test(code)) return false;
  // Every length weighs its digits from the right as EAN-13 does, so a leading 0 evens the count.
  const body = code.slice(0, -1);
  return ean13CheckDigit(body.length % 2 === 0 ? body : `0${body}`) === Number(code[code.length - 1]);
}

// The products of a catalogue answer ({inventory: [...]}), none when it holds none.
export function productsOf(answer: unknown): Product[] {
  const a = answer as { inventory?: unknown } | null;
  return Array.isArray(a?.inventory) ? (a!.inventory as Product[]) : [];
}

export function noCodeMessage(code: string): string {
  return `No product has the code ${code}. Check it, or add it to a product in Inventory.`;
}

export interface SellContext {
  sellBlock: string | null;
  storeReady: boolean;
  canDiscount: boolean;
}

// The first reason the sale cannot go ahead, in the order a cashier should fix them.
export function sellCheck(draft: CartDraft, totals: TillTotals, c: SellContext): string | null {
  if (draft.lines.length === 0) return null;
  if (c.sellBlock) return c.sellBlock;
  const over = overStockLines(draft.lines as CartLine[]);
  if (over.length > 0) return overStockMessage(over[0]);
  if (totals.payableKobo <= 0) return 'The total is zero. Check the prices.';
  if (draft.discount && !c.storeReady) return 'Discounts need the store to be open on this computer. Remove the discount to carry on.';
  if (draft.discount && !c.canDiscount) return 'Only a manager or the owner can give a discount. Remove it, or ask a manager.';
  return null;
}

export function cashPaid(pay: PaymentEntry, payableKobo: number): number {
  if (pay.tendered === null) return payableKobo;
  const typed = Number(pay.tendered.replace(/[,\s₦]/g, ''));
  return Number.isFinite(typed) ? Math.max(payableKobo, toKobo(typed)) : payableKobo;
}

export function salePayload(draft: CartDraft, pay: PaymentEntry, totals: TillTotals, matching: boolean): Record<string, unknown> {
  const c = draft.customer;
  const customer = c
    ? {
        name: c.name,
        ...(c.email ? { email: c.email } : {}),
        ...(c.phone_no ? { phone_no: c.phone_no } : {}),
        ...(c.address ? { address: c.address } : {}),
      }
    : null;
  const items = draft.lines.map((l, i) => {
    const item = l.item as CartItem;
    const d = lineDiscount(totals.lineDiscountsKobo[i] ?? 0);
    return {
      item_id: item.id,
      name: item.name,
      sku: item.variant_sku ?? item.SKU ?? null,
      quantity: l.quantity,
      ...(d ? { discount: d } : {}),
      // The sale is held when the product's price or stock has moved since it was shown.
      shown: { price: toKobo(item.price), variant_sku: item.variant_sku ?? null },
    };
  });
  const payment: Record<string, unknown> = {
    method: pay.method,
    amount: pay.method === 'cash' ? cashPaid(pay, totals.payableKobo) : totals.payableKobo,
  };
  if (pay.method === 'card') {
    const ref = normaliseCardRef(pay.cardRef);
    const last4 = normaliseLast4(pay.cardLast4);
    if (ref) payment.reference = ref;
    if (last4) payment.last4 = last4;
  }
  const out: Record<string, unknown> = { customer_data: customer, items, payment };
  if (pay.method === 'transfer' && matching && pay.deposit) out.deposit_reference = pay.deposit.reference;
  return out;
}

export function isNotFound(e: unknown): boolean {
  const m = e instanceof Error ? e.message : String(e ?? '');
  return /not found|404/i.test(m);
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return '';
}
