// Stored customer and sale documents turned into the records the screens were written for: the
// cloud's answer shapes, with money in naira, so a screen cannot tell a local store from the cloud.
import type { Doc } from '../engine/types';
import { returnLineAmounts, returnState, type ReturnLine, type ReturnState } from '../money/returns';
import { isTaxAddedOnTop, lineTotalWithTax, taxLineLabel, type LineTax, type TaxLine } from '../tax/tax';
import { kobo, nairaOf, viewTime } from '../till/productView';
import { isObj } from '../lib/values';

export type SaleSyncState = 'synced' | 'pending' | 'attention';

export const SYNC_RANK: Record<SaleSyncState, number> = { synced: 0, pending: 1, attention: 2 };

export interface CustomerRecord {
  id: string;
  name: string;
  email: string | null;
  phone_no: string | null;
  address: string | Record<string, unknown>;
  created_at: string;
  account_type: string;
  company_name: string | null;
  billing_cycle: string;
  payment_terms_days: number;
  metadata: Record<string, unknown>;
}

export interface SaleItemRecord {
  item_id: unknown;
  name: string;
  sku: string | null;
  price: number;
  quantity: number;
  discount: Record<string, unknown> | null;
  subtotal: number;
  tax: Record<string, unknown> | null;
  total: number;
  returned_quantity: number;
}

export interface SaleTaxLineRecord {
  tax_id: string;
  label: string;
  amount: number;
}

export interface SaleRecord {
  id: string;
  creator: string;
  location: string | null;
  pricing_currency: string | null;
  customer_info: Record<string, unknown> | null;
  source: string;
  items: SaleItemRecord[];
  tax_lines?: SaleTaxLineRecord[];
  tax_total?: number;
  tax_on_top?: boolean;
  subtotal: number;
  total_discount: number;
  change: number;
  total: number;
  payment: {
    method: string;
    amount: number;
    reference: string | null;
    authorization_code: string | null;
    card_type: string | null;
    last4: string | null;
  };
  status: 'completed' | 'refunded';
  reference: string;
  deposit_id: string | null;
  deposit_reference: string | null;
  created_at: string;
  updated_at: string;
  operator: { id: string; name: string; role: string | null } | null;
  local_ref: string | null;
  payment_unverified: boolean;
  payment_confirmed_at: string | null;
  payment_confirmed_by: { id: string; name: string | null } | null;
  returned_items: { item_id: unknown; sku: unknown; quantity: unknown }[] | null;
  return_state: ReturnState['state'];
  returned_total: number;
  net_total: number;
  sync_state?: SaleSyncState;
}

export interface SaleRecordOptions {
  creator?: string | null;
  sync?: SaleSyncState | null;
  localOnly?: boolean;
}

const EPOCH = '1970-01-01T00:00:00.000Z';

const textOr = <T>(v: unknown, fallback: T): string | T => (typeof v === 'string' ? v : fallback);
const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';
const finiteOr = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function customerRecord(id: string, data: Doc | null | undefined): CustomerRecord {
  const d = isObj(data) ? data : {};
  const phone = typeof d.phone_no === 'string' ? d.phone_no : textOr(d.phone, null);
  return {
    id,
    name: textOr(d.name, ''),
    email: textOr(d.email, null),
    phone_no: phone,
    address: typeof d.address === 'string' || isObj(d.address) ? d.address : '',
    created_at: viewTime(d.created_at) ?? '',
    account_type: textOr(d.account_type, 'individual'),
    company_name: textOr(d.company_name, null),
    billing_cycle: textOr(d.billing_cycle, 'per_order'),
    payment_terms_days: finiteOr(d.payment_terms_days, 0),
    metadata: isObj(d.metadata) ? d.metadata : {},
  };
}

// "Shirt" with variant {size: "M", colour: "Red"} reads "Shirt (M / Red)"; a name that already
// carries the bracketed values keeps them once.
export function itemNameWithVariant(name: string, variant: unknown): string {
  if (!isObj(variant)) return name;
  const values = Object.values(variant).filter(filled);
  if (values.length === 0) return name;
  const tail = ` (${values.join(' / ')})`;
  return name.includes(tail.trim()) ? name : name + tail;
}

function taxLinesOf(item: Doc): TaxLine[] {
  return isObj(item.tax) && Array.isArray(item.tax.lines) ? (item.tax.lines.filter(isObj) as TaxLine[]) : [];
}

// The sale's lines as the return arithmetic sees them; shared by the record and the return itself.
export function returnLinesOf(items: readonly Doc[]): ReturnLine[] {
  return items.map((it) => ({
    item_id: String(it.item_id ?? ''),
    name: itemNameWithVariant(textOr(it.name, ''), it.variant),
    sku: typeof it.sku === 'string' ? it.sku : '',
    quantity: finiteOr(it.quantity, 0),
    ...returnLineAmounts(kobo(it.subtotal), isObj(it.tax) ? (it.tax as LineTax) : null),
  }));
}

export function saleItemsOf(data: Doc): Doc[] {
  return Array.isArray(data.items) ? data.items.filter(isObj) : [];
}

export function saleReturnState(data: Doc): ReturnState {
  return returnState({
    status: data.status,
    totalKobo: kobo(data.total),
    returned_items: data.returned_items,
    returns: data.returns,
    items: returnLinesOf(saleItemsOf(data)),
  });
}

function saleReference(id: string, d: Doc): string {
  const order = d._local === true ? [d.local_ref, d.reference] : [d.reference, d.local_ref];
  return (order.find(filled) as string | undefined) ?? id;
}

function operatorOf(v: unknown): SaleRecord['operator'] {
  if (!isObj(v) || !filled(v.name)) return null;
  return { id: textOr(v.id, ''), name: v.name, role: textOr(v.role, null) };
}

// The sold lines in naira, each with how many of it came back.
function saleItemRecords(stored: Doc[], state: ReturnType<typeof saleReturnState>): SaleItemRecord[] {
  const returnedByKey = new Map(state.lines.map((l) => [`${l.item_id}|${l.sku}`, l.returned]));
  return stored.map((it) => {
    const key = `${String(it.item_id ?? '')}|${typeof it.sku === 'string' ? it.sku : ''}`;
    // Lines that share a key were merged for the count; only the first carries it.
    const returned = returnedByKey.get(key) ?? 0;
    returnedByKey.set(key, 0);
    return {
      item_id: it.item_id,
      name: itemNameWithVariant(textOr(it.name, ''), it.variant),
      sku: textOr(it.sku, null),
      price: nairaOf(it.price),
      quantity: finiteOr(it.quantity, 0),
      discount: isObj(it.discount) ? it.discount : null,
      subtotal: nairaOf(it.subtotal),
      tax: isObj(it.tax) ? it.tax : null,
      total: nairaOf(lineTotalWithTax(it)),
      returned_quantity: returned,
    };
  });
}

// Each tax over the whole sale, once, with whether any of it was added on top of the prices.
function taxSummary(stored: Doc[]): Pick<SaleRecord, 'tax_lines' | 'tax_total' | 'tax_on_top'> | null {
  const merged = new Map<string, { line: TaxLine; amount: number }>();
  let onTop = false;
  for (const it of stored) {
    const lines = taxLinesOf(it);
    if (lines.length > 0 && isTaxAddedOnTop(it.tax)) onTop = true;
    for (const l of lines) {
      const seen = merged.get(l.tax_id);
      if (seen) seen.amount += finiteOr(l.amount_kobo, 0);
      else merged.set(l.tax_id, { line: l, amount: finiteOr(l.amount_kobo, 0) });
    }
  }
  if (merged.size === 0) return null;
  return {
    tax_lines: [...merged.values()].map(({ line, amount }) => ({
      tax_id: line.tax_id,
      label: taxLineLabel(line),
      amount: nairaOf(amount),
    })),
    tax_total: nairaOf([...merged.values()].reduce((s, x) => s + x.amount, 0)),
    tax_on_top: onTop,
  };
}

function paymentRecord(payment: Doc): SaleRecord['payment'] {
  return {
    method: textOr(payment.method, 'cash'),
    amount: nairaOf(payment.amount),
    reference: textOr(payment.reference, null),
    authorization_code: textOr(payment.authorization_code, null),
    card_type: textOr(payment.card_type, null),
    last4: textOr(payment.last4, null),
  };
}

export function saleRecord(id: string, data: Doc | null | undefined, options: SaleRecordOptions = {}): SaleRecord {
  const d = isObj(data) ? data : {};
  const stored = saleItemsOf(d);
  const state = saleReturnState(d);

  const items = saleItemRecords(stored, state);

  const payment = isObj(d.payment) ? d.payment : {};
  const createdAt = viewTime(d.created_at) ?? EPOCH;
  const record: Partial<SaleRecord> = {
    id,
    creator: filled(d.creator) ? d.creator : filled(options.creator) ? options.creator : '',
    location: textOr(d.location, null),
    pricing_currency: textOr(d.pricing_currency, null),
    customer_info: isObj(d.customer_info) ? d.customer_info : null,
    source: textOr(d.source, 'pos'),
    items,
  };

  const tax = taxSummary(stored);
  if (tax) Object.assign(record, tax);

  const confirmedBy = isObj(d.payment_confirmed_by)
    ? { id: textOr(d.payment_confirmed_by.id, ''), name: textOr(d.payment_confirmed_by.name, null) }
    : null;
  const returnedItems = Array.isArray(d.returned_items)
    ? d.returned_items.filter(isObj).map((r) => ({ item_id: r.item_id, sku: r.sku, quantity: r.quantity }))
    : [];

  Object.assign(record, {
    subtotal: nairaOf(d.subtotal),
    total_discount: nairaOf(d.total_discount),
    change: nairaOf(d.change),
    total: nairaOf(d.total),
    payment: paymentRecord(payment),
    status: d.status === 'refunded' ? 'refunded' : 'completed',
    reference: saleReference(id, d),
    deposit_id: textOr(d.deposit_id, null),
    deposit_reference: textOr(d.deposit_reference, null),
    created_at: createdAt,
    updated_at: viewTime(d.updated_at) ?? createdAt,
    operator: operatorOf(d.operator),
    local_ref: textOr(d.local_ref, null),
    payment_unverified: d.payment_unverified === true,
    payment_confirmed_at: viewTime(d.payment_confirmed_at),
    payment_confirmed_by: confirmedBy,
    returned_items: returnedItems.length > 0 ? returnedItems : null,
    return_state: state.state,
    returned_total: state.returnedKobo / 100,
    net_total: state.netKobo / 100,
  } satisfies Partial<SaleRecord>);

  if (!options.localOnly) {
    record.sync_state = d.sync_state === 'attention' ? 'attention' : (options.sync ?? 'synced');
  }
  return record as SaleRecord;
}
