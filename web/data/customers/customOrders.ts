// Requests for things made to order, and the invoices sent from them.
import { isObj, readCount, textOf } from '../lib';
import { invoiceTotalKobo } from './customers';

type Obj = Record<string, unknown>;

export const CUSTOM_ORDER_STATUSES = ['pending', 'reviewing', 'settled', 'archived'] as const;
export type CustomOrderStatus = (typeof CUSTOM_ORDER_STATUSES)[number];

export function customOrderStatusLabel(status: unknown): string {
  const s = textOf(status).replace(/[_-]/g, ' ');
  return s ? s[0].toUpperCase() + s.slice(1) : '';
}

// The statuses a request can move to from the one it has.
export function otherCustomOrderStatuses(current: unknown): CustomOrderStatus[] {
  const c = textOf(current).toLowerCase();
  return CUSTOM_ORDER_STATUSES.filter((s) => s !== c);
}

export function howManyOf(typed: unknown): number {
  const r = typeof typed === 'number' ? { ok: Number.isFinite(typed), value: Math.floor(typed) } : readCount(textOf(typed), { floor: true });
  return r.ok && r.value >= 1 ? r.value : 1;
}

export function describeWithQuantity(description: string, howMany: unknown): string {
  const n = howManyOf(howMany);
  return n > 1 ? `${description.trimEnd()}\n\nQuantity: ${n}` : description;
}

export function customOrderAddress(address: unknown): string {
  if (typeof address === 'string') return address;
  if (!isObj(address)) return '';
  return ['street', 'city', 'state', 'zip_code', 'country'].map((k) => textOf(address[k])).filter(Boolean).join(', ');
}

export interface RequestForm {
  name: string;
  phone_no: string;
  email: string;
  description: string;
  address: string;
  howMany: string;
}

export function requestBody(f: RequestForm): Obj {
  const body: Obj = {
    name: f.name.trim(),
    email: f.email.trim() || null,
    phone_no: f.phone_no.trim(),
    description: describeWithQuantity(f.description, f.howMany),
  };
  if (f.address.trim()) body.address = f.address.trim();
  return body;
}

// A copy of a request that had no e-mail, carrying the one now typed.
export function copyWithEmailBody(request: Obj, email: string): Obj {
  const body: Obj = {
    name: textOf(request.name),
    email: email.trim(),
    phone_no: textOf(request.phone_no),
    description: textOf(request.description),
  };
  if (textOf(request.item_id)) body.item_id = request.item_id;
  if (request.address !== undefined && request.address !== null && request.address !== '') body.address = request.address;
  return body;
}

export function isEmailLike(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

export function firstName(name: unknown): string {
  return textOf(name).trim().split(/\s+/)[0] || 'the customer';
}

export interface InvoiceLine {
  item_id: string;
  name: string;
  // Naira, as the product list gives it.
  price: number;
  quantity: number;
}

// Adding a product already on the invoice adds one to its line.
export function addInvoiceLine(lines: readonly InvoiceLine[], product: Omit<InvoiceLine, 'quantity'>): InvoiceLine[] {
  const at = lines.findIndex((l) => l.item_id === product.item_id);
  if (at < 0) return [...lines, { ...product, quantity: 1 }];
  return lines.map((l, i) => (i === at ? { ...l, quantity: l.quantity + 1 } : l));
}

export function invoiceKobo(lines: readonly InvoiceLine[]): number {
  return invoiceTotalKobo(lines);
}

// The cloud prices the invoice itself: the lines carry no price.
export function invoiceBody(request: Obj, lines: readonly InvoiceLine[], note: string): Obj {
  const orNull = (v: unknown) => (v === undefined || v === '' ? null : v);
  return {
    customer: {
      name: textOf(request.name),
      email: orNull(request.email),
      phone_no: orNull(request.phone_no),
      address: orNull(request.address),
    },
    items: lines.map((l) => ({ item_id: l.item_id, name: l.name, quantity: l.quantity })),
    memo: note.trim() || null,
  };
}
