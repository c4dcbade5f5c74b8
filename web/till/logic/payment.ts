// How the customer pays: the cash figures, the card slip checks, transfer matching against the
// wallet's deposits, the message that keeps "Complete sale" shut, and each tab's status.
import { cashTendered, money, toKobo } from '../../data/money';
import type { DepositRecord, OpenSale, PaymentEntry, PayMethod } from './openSales';

export function normaliseCardRef(text: string): string {
  return text.replace(/\s+/g, '').toUpperCase();
}

export function cardRefValid(ref: string): boolean {
  return ref.length >= 4 && ref.length <= 30 && /^[A-Z0-9][A-Z0-9\-/]*[A-Z0-9]$/.test(ref);
}

export function normaliseLast4(text: string): string {
  return text.replace(/\D/g, '').slice(0, 4);
}

export function cardCheck(pay: Pick<PaymentEntry, 'cardRef' | 'cardLast4'>, required: boolean): string | null {
  const ref = normaliseCardRef(pay.cardRef);
  const last = normaliseLast4(pay.cardLast4);
  if (required && ref === '') return 'Type the reference number from the card slip.';
  if (ref !== '' && !cardRefValid(ref)) return 'The reference number looks wrong. It is 4 to 30 letters or digits, as on the slip.';
  if (required && last === '') return 'Type the last 4 digits of the card.';
  if (last !== '' && last.length !== 4) return 'The last 4 digits of the card need to be 4 digits.';
  return null;
}

// Choosing the method already set changes nothing; another one starts the transfer clock.
export function changeMethod(pay: PaymentEntry, method: PayMethod, now: number): PaymentEntry {
  if (pay.method === method) return pay;
  const next: PaymentEntry = { method, tendered: pay.tendered, deposit: null, cardRef: '', cardLast4: '' };
  if (method === 'transfer') next.since = new Date(now).toISOString();
  return next;
}

export interface PaymentContext {
  payableKobo: number;
  matching: boolean;
  online: boolean;
  requireCardRef: boolean;
}

export const TRANSFER_OFFLINE = 'Matching a transfer needs internet. Take cash or card.';

export function paymentMessage(pay: PaymentEntry, c: PaymentContext): string | null {
  if (pay.method === 'transfer' && c.matching && !c.online) return TRANSFER_OFFLINE;
  if (pay.method === 'cash') {
    const t = cashTendered(c.payableKobo / 100, pay.tendered);
    if (!t.ok) {
      if (pay.tendered !== null && pay.tendered.trim() === '') return 'Type how much cash was received.';
      return `Short by ${money(toKobo(t.shortBy))}`;
    }
    return null;
  }
  if (pay.method === 'transfer' && c.matching && !pay.deposit) return 'Choose the transfer received first.';
  if (pay.method === 'card') return cardCheck(pay, c.requireCardRef);
  return null;
}

// The cash keypad's OK: exact cash is stored as no tendered amount, so later cart changes keep it exact.
export function tenderedFromKeypad(amountNaira: number, payableKobo: number): string | null {
  return toKobo(amountNaira) === payableKobo ? null : String(amountNaira);
}

const MATCH_SLACK_MS = 2 * 60_000;

export function depositKobo(d: Pick<DepositRecord, 'amount'>): number {
  return toKobo(d.amount);
}

// The oldest deposit of exactly this amount, received at most two minutes before transfer was
// chosen, that no other open sale has taken.
export function autoMatch(
  deposits: readonly DepositRecord[],
  targetKobo: number,
  since: string | undefined,
  taken: ReadonlySet<string>,
): DepositRecord | null {
  const from = since ? Date.parse(since) - MATCH_SLACK_MS : -Infinity;
  let best: DepositRecord | null = null;
  let bestAt = Infinity;
  for (const d of deposits) {
    if (taken.has(d._id) || depositKobo(d) !== targetKobo) continue;
    const at = d.created_at ? Date.parse(d.created_at) : NaN;
    if (!(at >= from)) continue;
    if (at < bestAt) {
      best = d;
      bestAt = at;
    }
  }
  return best;
}

export function isWaiting(s: OpenSale, matching: boolean): boolean {
  return matching && s.draft.lines.length > 0 && s.pay.method === 'transfer' && !s.pay.deposit;
}

export function depositDifference(d: DepositRecord, payableKobo: number): string {
  const diff = depositKobo(d) - payableKobo;
  if (diff === 0) return '';
  const words = diff < 0 ? `${money(-diff)} less than the sale.` : `${money(diff)} more than the sale.`;
  return `${words} Vorna marks it for you to check.`;
}

export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 3600) return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export function heldAgeText(ms: number): string {
  const m = Math.max(0, Math.floor(ms / 60_000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export type TabKind = 'ready' | 'waiting' | 'serving' | 'new' | 'aside';

export interface TabStatus {
  kind: TabKind;
  long: string;
  short: string;
}

export function tabStatus(s: OpenSale, o: { current: boolean; matching: boolean; matched: boolean; now: number }): TabStatus {
  const lines = s.draft.lines.length > 0;
  if (lines && o.matching && s.pay.method === 'transfer' && (s.pay.deposit || o.matched)) {
    return { kind: 'ready', long: 'Transfer in · ready', short: 'Paid · ready' };
  }
  if (lines && o.matching && s.pay.method === 'transfer') {
    const e = elapsedText(o.now - (s.pay.since ? Date.parse(s.pay.since) : o.now));
    return { kind: 'waiting', long: `Waiting on transfer · ${e}`, short: `Transfer · ${e}` };
  }
  if (lines && o.current) return { kind: 'serving', long: 'Serving', short: 'Serving' };
  if (!lines && o.current) return { kind: 'new', long: 'New sale', short: 'New' };
  return { kind: 'aside', long: 'On hold', short: 'On hold' };
}
