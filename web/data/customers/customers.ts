// A customer's history read from the store's own sales: which sales are theirs, what they spent
// after returns, and the form and payload of the customer dialogs.
import type { ReportSale } from '../sales';

type Sale = Pick<ReportSale, 'id' | 'atMs' | 'total' | 'returnedTotal' | 'status' | 'unverified' | 'customerId' | 'customerPhone' | 'customerEmail' | 'customerName'>;

export interface CustomerLike {
  id: string;
  name?: unknown;
  phone_no?: unknown;
  email?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

// Nigerian numbers are written as +234 801…, 234801…, 0801… or 801…: all the same line.
export function normalisePhone(phone: unknown): string {
  const digits = text(phone).replace(/\D/g, '');
  if (digits.length === 13 && digits.startsWith('234')) return `0${digits.slice(-10)}`;
  if (digits.length === 10 && /^[789]/.test(digits)) return `0${digits}`;
  return digits;
}

export function saleIsTheirs(sale: Sale, customer: CustomerLike): boolean {
  if (sale.customerId) return sale.customerId === customer.id;
  const sp = normalisePhone(sale.customerPhone);
  const cp = normalisePhone(customer.phone_no);
  if (sp && cp) return sp === cp;
  const se = text(sale.customerEmail).toLowerCase();
  const ce = text(customer.email).toLowerCase();
  if (se && ce) return se === ce;
  const sn = text(sale.customerName).toLowerCase();
  return sn !== '' && sn === text(customer.name).toLowerCase();
}

export const fullyReturned = (s: Sale): boolean => s.status === 'refunded' && s.returnedTotal >= s.total;

export type CustomerSaleStatus = 'returned' | 'partly returned' | 'payment pending' | 'completed';

export function customerSaleStatus(s: Sale): CustomerSaleStatus {
  if (fullyReturned(s)) return 'returned';
  if (s.returnedTotal > 0) return 'partly returned';
  if (s.unverified) return 'payment pending';
  return 'completed';
}

export interface CustomerFigures<S extends Sale> {
  sales: S[];
  spentKobo: number;
  count: number;
  lastAtMs: number | null;
  unconfirmed: { count: number; kobo: number };
}

export function customerFigures<S extends Sale>(all: readonly S[], customer: CustomerLike): CustomerFigures<S> {
  const sales = all.filter((s) => saleIsTheirs(s, customer)).sort((a, b) => b.atMs - a.atMs);
  const open = sales.filter((s) => !fullyReturned(s));
  const unverified = open.filter((s) => s.unverified);
  return {
    sales,
    spentKobo: sales.reduce((t, s) => t + (s.total - s.returnedTotal), 0),
    count: open.length,
    lastAtMs: sales.length ? sales[0].atMs : null,
    unconfirmed: { count: unverified.length, kobo: unverified.reduce((t, s) => t + s.total, 0) },
  };
}

export interface CustomerForm {
  name: string;
  phone_no: string;
  email: string;
  address: string;
  account_type: 'individual' | 'business';
  company_name: string;
}

export function customerForm(c?: Record<string, unknown> | null): CustomerForm {
  const address = c?.address;
  return {
    name: text(c?.name),
    phone_no: text(c?.phone_no),
    email: text(c?.email),
    address: typeof address === 'string' ? address : address && typeof address === 'object' ? text((address as Record<string, unknown>).street) : '',
    account_type: c?.account_type === 'business' ? 'business' : 'individual',
    company_name: text(c?.company_name),
  };
}

// A new customer sends what was typed. An edit (`before`, the customer as it was) sends every field
// of the form, a cleared one as null so that the store lets go of it; an address kept in parts
// (street, city, state) takes the typed text as its street and keeps the other parts.
export function customerPayload(f: CustomerForm, before?: Record<string, unknown> | null): Record<string, unknown> {
  const out: Record<string, unknown> = { name: f.name.trim(), account_type: f.account_type };
  const business = f.account_type === 'business';
  if (!before) {
    for (const key of ['phone_no', 'email', 'address'] as const) if (f[key].trim()) out[key] = f[key].trim();
    if (business && f.company_name.trim()) out.company_name = f.company_name.trim();
    return out;
  }
  const orNull = (v: string) => v.trim() || null;
  out.phone_no = orNull(f.phone_no);
  out.email = orNull(f.email);
  const street = f.address.trim();
  const was = before.address;
  out.address = !street ? null : was && typeof was === 'object' && !Array.isArray(was) ? { ...(was as Record<string, unknown>), street } : street;
  // A person's record keeps any business name: the form does not show it to clear.
  if (business) out.company_name = orNull(f.company_name);
  return out;
}

// Invoice lines are priced in naira; the sum is worked in kobo so 1500.50 × 2 is exactly 3001.
export function invoiceTotalKobo(lines: readonly { price: number; quantity: number }[]): number {
  return lines.reduce((t, l) => t + Math.round(l.price * 100) * l.quantity, 0);
}
