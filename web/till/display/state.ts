// What the customer display shows, worked out entirely by the till: the display draws the last
// state it was sent and keeps no logic of its own. Money here is naira, as the display shows it.
import { cashTendered, itemCount, lineGrossKobo, lineKey, type CartLine } from '../../data/money';
import { taxLineLabel } from '../../data/tax';
import type { TillTotals } from '../../data/till';

export type DisplayStage = 'idle' | 'items' | 'review' | 'cash' | 'transfer' | 'card' | 'done';

export interface DisplayStore {
  name: string;
  logo: string | null;
  address: string;
  phone: string;
  foot: string;
  welcome: string;
  mono: boolean;
}

export interface DisplayBank {
  number: string;
  name: string;
  bank: string;
}

export interface DisplayLine {
  key: string;
  name: string;
  qty: number;
  price: number;
  amount: number;
}

export interface CustomerDisplayState {
  stage: DisplayStage;
  store: DisplayStore;
  lines: DisplayLine[];
  latestKey: string | null;
  subtotal: number;
  discount: number;
  total: number;
  discountLabel: string;
  taxes: { label: string; amount: number }[];
  count: number;
  servedBy: string;
  customer: string | null;
  cashGiven: number | null;
  change: number | null;
  bank: DisplayBank | null;
  transferIn: boolean;
  paidWith: 'cash' | 'transfer' | 'card' | null;
  at: string;
  waiting: { total: number; bank: DisplayBank | null } | null;
}

export const WELCOME = "Welcome. We're glad you're here.";

export function idleState(store: DisplayStore, at: string): CustomerDisplayState {
  return {
    stage: 'idle',
    store,
    lines: [],
    latestKey: null,
    subtotal: 0,
    discount: 0,
    total: 0,
    discountLabel: '',
    taxes: [],
    count: 0,
    servedBy: '',
    customer: null,
    cashGiven: null,
    change: null,
    bank: null,
    transferIn: false,
    paidWith: null,
    at,
    waiting: null,
  };
}

const firstWord = (s: string | null | undefined) => (s ?? '').trim().split(/\s+/)[0] ?? '';

export interface CartView {
  lines: readonly CartLine[];
  discount: { mode: 'percent' | 'amount'; value: number } | null;
  customerName: string | null;
  totals: TillTotals;
}

// A percentage discount is named on the customer's screen; an amount speaks for itself.
export function displayDiscountLabel(d: CartView['discount']): string {
  if (d?.mode !== 'percent') return '';
  return `${Number.isInteger(d.value) ? d.value : d.value.toFixed(2)}% off`;
}

function cartPart(c: CartView) {
  const t = c.totals;

  return {
    lines: c.lines.map((l) => ({
      key: lineKey(l.item),
      name: l.item.name,
      qty: l.quantity,
      price: l.item.price,
      amount: lineGrossKobo(l) / 100,
    })),
    subtotal: t.subtotalKobo / 100,
    // Promotions and the cashier's discount both come off before the customer pays.
    discount: (t.discountKobo + t.promotionKobo) / 100,
    total: t.payableKobo / 100,
    discountLabel: t.discountKobo > 0 ? displayDiscountLabel(c.discount) : '',
    taxes: t.tax.inclusive ? [] : t.tax.summary.map((x) => ({ label: taxLineLabel(x), amount: x.amount_kobo / 100 })),
    count: itemCount({ lines: [...c.lines] }),
    customer: firstWord(c.customerName) || null,
  };
}

// A stored sale as the receipt gives it (kobo).
export interface StoredSaleView {
  lines: readonly { name: string; quantity: number; unitPrice: number }[];
  subtotal: number;
  discount: number;
  total: number;
  taxes?: readonly { label: string; amount: number }[];
  taxOnTop: boolean;
  method: string;
  tendered?: number;
  change?: number;
  customer: { name: string } | null;
}

// The done payload of a sale as it was stored, whatever the cart on screen holds now: the customer
// is shown what was charged, what they gave and what comes back. `discountLabel` is the cart's, for
// a cart that is the stored sale.
export function storedDonePayload(s: StoredSaleView, discountLabel = ''): Partial<CustomerDisplayState> {
  const method = s.method === 'transfer' || s.method === 'card' ? s.method : 'cash';
  const cashGiven = method === 'cash' ? Math.max(s.tendered ?? s.total, s.total) : null;
  return {
    lines: s.lines.map((l, i) => ({ key: `${i}|${l.name}`, name: l.name, qty: l.quantity, price: l.unitPrice / 100, amount: (l.unitPrice * l.quantity) / 100 })),
    subtotal: s.subtotal / 100,
    discount: s.discount / 100,
    total: s.total / 100,
    discountLabel: s.discount > 0 ? discountLabel : '',
    taxes: s.taxOnTop ? (s.taxes ?? []).map((t) => ({ label: t.label, amount: t.amount / 100 })) : [],
    count: s.lines.reduce((n, l) => n + l.quantity, 0),
    customer: firstWord(s.customer?.name) || null,
    paidWith: method,
    cashGiven: cashGiven === null ? null : cashGiven / 100,
    change: cashGiven === null ? null : Math.max(0, cashGiven - s.total) / 100,
  };
}

export interface BuildInput {
  store: DisplayStore;
  now: string;
  saleAt: string;
  cashier: string;
  current: (CartView & { method: 'cash' | 'transfer' | 'card'; tendered: string | null; reviewing: boolean; transferIn: boolean; latestKey: string | null }) | null;
  done: Partial<CustomerDisplayState> | null;
  waitingSale: (CartView & { transferIn: boolean }) | null;
  bank: DisplayBank | null;
}

export function buildDisplayState(i: BuildInput): CustomerDisplayState {
  const base = idleState(i.store, i.now);
  const waitingOn = i.waitingSale && i.waitingSale.lines.length > 0 ? i.waitingSale : null;
  const waiting = waitingOn && !waitingOn.transferIn ? { total: waitingOn.totals.payableKobo / 100, bank: i.bank } : null;
  const cur = i.current;
  if (!cur || cur.lines.length === 0) {
    if (i.done) return { ...base, ...i.done, stage: 'done', servedBy: i.cashier.trim(), at: i.saleAt, waiting };
    if (waitingOn) {
      return {
        ...base,
        ...cartPart(waitingOn),
        stage: 'transfer',
        servedBy: firstWord(i.cashier),
        bank: i.bank,
        transferIn: waitingOn.transferIn,
        at: i.saleAt,
      };
    }
    return base;
  }
  const part = cartPart(cur);
  const out: CustomerDisplayState = { ...base, ...part, servedBy: firstWord(i.cashier), at: i.saleAt, waiting };
  if (cur.method === 'transfer') return { ...out, stage: 'transfer', bank: i.bank, transferIn: cur.transferIn };
  if (cur.method === 'card') return { ...out, stage: 'card' };
  const typed = cur.tendered !== null ? Number(cur.tendered.replace(/[,\s₦]/g, '')) : NaN;
  if (cur.tendered !== null && Number.isFinite(typed) && typed > 0) {
    const t = cashTendered(part.total, cur.tendered);
    return { ...out, stage: 'cash', cashGiven: t.tendered, change: t.shortBy > 0 ? null : t.change };
  }
  if (cur.reviewing) return { ...out, stage: 'review' };
  return { ...out, stage: 'items', latestKey: cur.latestKey };
}

// A ten-digit account number reads better as 3-3-4.
export function groupAccount(n: string): string {
  return /^\d{10}$/.test(n) ? `${n.slice(0, 3)} ${n.slice(3, 6)} ${n.slice(6)}` : n;
}
