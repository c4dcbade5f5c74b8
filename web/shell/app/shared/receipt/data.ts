// What a receipt says, built from a stored sale and the business record. Money here is kobo.
import { returnLineAmounts, returnShare, toKobo } from '../../../../data/money';
import { isObj } from '../../../../data/lib';

export interface ReceiptLine {
  name: string;
  quantity: number;
  unitPrice: number;
  discount: number;
  total: number;
  returned: number;
  returnedAmount: number;
}

export interface ReceiptData {
  businessName: string;
  businessAddress?: string;
  businessPhone?: string;
  businessTaxId?: string;
  businessLogo?: string;
  reference: string;
  tillRef?: string;
  date: string;
  servedBy?: string;
  customer: { name: string; phone?: string } | null;
  lines: ReceiptLine[];
  subtotal: number;
  discount: number;
  total: number;
  taxes?: { label: string; amount: number }[];
  taxOnTop: boolean;
  method: string;
  cardRef?: string;
  cardLast4?: string;
  unverified: boolean;
  tendered?: number;
  change?: number;
  refunded: boolean;
  returnState: 'none' | 'partial' | 'full';
  returnedTotal: number;
  netPaid: number;
}

type Obj = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const n = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const k = (naira: unknown): number => toKobo(n(naira));

export function addressLine(address: unknown): string {
  if (typeof address === 'string') return address.trim();
  if (!isObj(address)) return '';
  return ['street', 'city', 'state', 'country']
    .map((f) => str(address[f]))
    .filter((x) => x !== '')
    .join(', ');
}

// A logo reference the page can draw: a full URL or data URL as it is, anything else left out.
export function imageSource(v: unknown): string | undefined {
  const s = str(v);
  if (s === '') return undefined;
  return /^(https?:|data:image\/|blob:|\/)/i.test(s) ? s : undefined;
}

// `sale` is the sale record the sales service answers (money in naira).
export function buildReceipt(sale: Obj, business: unknown): ReceiptData {
  const b = isObj(business) ? business : {};
  const status = sale.status;
  const stored = sale.return_state;
  const returnState: ReceiptData['returnState'] =
    stored === 'none' || stored === 'partial' || stored === 'full' ? stored : status === 'refunded' ? 'full' : 'none';
  const fromStatusOnly = returnState === 'full' && stored !== 'full' && stored !== 'partial';
  const total = k(sale.total);
  const items = Array.isArray(sale.items) ? sale.items.filter(isObj) : [];
  const lines: ReceiptLine[] = items.map((it) => {
    const quantity = n(it.quantity);
    const sub = k(it.subtotal);
    const unitPrice =
      typeof it.price === 'number' ? k(it.price) : quantity > 0 ? Math.round(sub / quantity) : 0;
    const lineAmount = k(it.total ?? it.subtotal);
    const returned =
      returnState === 'none' ? 0 : fromStatusOnly ? quantity : Math.min(quantity, Math.max(0, n(it.returned_quantity)));
    let returnedAmount = 0;
    if (returned > 0) {
      const amounts = returnLineAmounts(sub, isObj(it.tax) ? (it.tax as never) : null);
      returnedAmount = returned >= quantity ? amounts.subtotalKobo : returnShare({ quantity, ...amounts }, returned);
    }
    return {
      name: str(it.name),
      quantity,
      unitPrice,
      discount: Math.max(0, unitPrice * quantity - sub),
      total: lineAmount,
      returned,
      returnedAmount,
    };
  });
  const taxOnTop = sale.tax_on_top === true;
  const discount = k(sale.total_discount);
  const payment = isObj(sale.payment) ? sale.payment : {};
  const method = str(payment.method) || 'cash';
  const returnedTotal =
    returnState === 'none'
      ? 0
      : returnState === 'full'
        ? total
        : typeof sale.returned_total === 'number'
          ? k(sale.returned_total)
          : lines.reduce((s, l) => s + l.returnedAmount, 0);
  const op = isObj(sale.operator) ? str(sale.operator.name) : '';
  const info = isObj(sale.customer_info) ? sale.customer_info : null;
  const data: ReceiptData = {
    businessName: str(b.name) || 'Your store',
    reference: str(sale.reference),
    date: str(sale.created_at),
    customer: info && str(info.name) ? { name: str(info.name), ...(str(info.phone_no) ? { phone: str(info.phone_no) } : {}) } : null,
    lines,
    subtotal: (taxOnTop ? k(sale.subtotal) : total) + discount,
    discount,
    total,
    taxOnTop,
    method,
    unverified: sale.payment_unverified === true && method !== 'cash',
    refunded: returnState === 'full',
    returnState,
    returnedTotal,
    netPaid: total - returnedTotal,
  };
  const address = addressLine(b.address);
  if (address) data.businessAddress = address;
  if (str(b.phone_no)) data.businessPhone = str(b.phone_no);
  if (str(b.tax_id)) data.businessTaxId = str(b.tax_id);
  const logo = imageSource(b.profile_photo_url);
  if (logo) data.businessLogo = logo;
  const local = str(sale.local_ref);
  if (local && local !== data.reference) data.tillRef = local;
  const served = op || str(sale.creator);
  if (served) data.servedBy = served;
  if (Array.isArray(sale.tax_lines) && sale.tax_lines.length > 0) {
    data.taxes = sale.tax_lines.filter(isObj).map((t) => ({ label: str(t.label), amount: k(t.amount) }));
  }
  if (method === 'card') {
    if (str(payment.reference)) data.cardRef = str(payment.reference);
    if (str(payment.last4)) data.cardLast4 = str(payment.last4);
  }
  const paid = k(payment.amount);
  if (method === 'cash' && paid > total) {
    data.tendered = paid;
    data.change = k(sale.change);
  }
  return data;
}

// "#" and the last six digits for long all-digit references, so a receipt stays readable.
export function shownReference(ref: string): string {
  return /^\d{7,}$/.test(ref) ? `#${ref.slice(-6)}` : ref;
}

export function methodLabel(method: string): string {
  if (method === 'cash') return 'Cash';
  if (method === 'card') return 'Card';
  if (method === 'transfer') return 'Transfer';
  return method;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const LONG_MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December',
];
const pad = (x: number) => String(x).padStart(2, '0');

// "13 Dec 2026, 09:05" in local time.
export function receiptDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// "13 December 2026, 09:05" for the plain-text receipt.
export function receiptDateLong(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getDate()} ${LONG_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
