// The business ledger the cloud keeps: reading its answers, the dates a period sends, the export's
// file name and rows, and the expense form. Money typed here is read into kobo first.
import { writeCsv } from '../csv';
import { hasText, isObj, textOf } from '../lib';
import { koboText, parseKobo, toKobo, toNaira } from '../money';

type Obj = Record<string, unknown>;

function amountOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return null;
}

const firstText = (...values: unknown[]) => {
  for (const v of values) {
    if (typeof v === 'string' && v !== '') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
};

const capitalised = (text: string) => {
  const words = text.replace(/[_-]/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
};

// ---- the period

const pad = (n: number) => String(n).padStart(2, '0');
export const localDay = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

// The cloud takes the last day of a period, not the moment after it ends.
export function ledgerDates(period: { from: number; to: number }): { start_date: string; end_date: string } {
  const start = localDay(period.from);
  const lastMoment = new Date(period.to);
  lastMoment.setDate(lastMoment.getDate() - 1);
  const end = localDay(lastMoment.getTime());
  return { start_date: start, end_date: end < start ? start : end };
}

export function ledgerFileName(advanced: boolean, dates: { start_date: string; end_date: string } | null, nowMs: number): string {
  const range = !dates
    ? localDay(nowMs)
    : dates.start_date === dates.end_date
      ? dates.start_date
      : `${dates.start_date}_to_${dates.end_date}`;
  return `Vorna_Ledger_${advanced ? 'advanced_' : ''}${range}.csv`;
}

// ---- vocabulary

export const REFERENCE_TYPES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'sale', label: 'Sale' },
  { value: 'storefront', label: 'Online store' },
  { value: 'invoice', label: 'Invoice' },
  { value: 'expense', label: 'Expense' },
  { value: 'manual_expense', label: 'Expense added by hand' },
  { value: 'withdrawal', label: 'Withdrawal' },
  { value: 'refund', label: 'Refund' },
  { value: 'adjustment', label: 'Adjustment' },
  { value: 'other', label: 'Other' },
];

export function referenceTypeLabel(type: string): string {
  return REFERENCE_TYPES.find((t) => t.value === type)?.label ?? capitalised(type);
}

export const EXPENSE_CATEGORIES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'operations', label: 'Running the shop' },
  { value: 'inventory', label: 'Stock for the shop' },
  { value: 'rent', label: 'Rent' },
  { value: 'utilities', label: 'Power, water and internet' },
  { value: 'payroll', label: 'Staff pay' },
  { value: 'shipping', label: 'Delivery and shipping' },
  { value: 'marketing', label: 'Advertising' },
  { value: 'processing_fees', label: 'Payment fees' },
  { value: 'tax', label: 'Tax' },
  { value: 'refunds', label: 'Refunds' },
  { value: 'other', label: 'Something else' },
];

// ---- answers

export interface LedgerSummary {
  moneyIn: number;
  spent: number;
  withdrawn: number;
  left: number;
  currency: string;
}

export function readLedgerSummary(answer: unknown): LedgerSummary {
  const a = isObj(answer) ? answer : {};
  const moneyIn = amountOf(a.money_in) ?? 0;
  const spent = amountOf(a.business_expenses) ?? 0;
  const withdrawn = amountOf(a.withdrawals) ?? 0;
  const net = amountOf(a.net_cash_flow);
  const left = net ?? toNaira(toKobo(moneyIn) - toKobo(spent) - toKobo(withdrawn));
  return { moneyIn, spent, withdrawn, left, currency: hasText(a.currency) ? a.currency.toUpperCase() : 'NGN' };
}

function rowsOf(answer: unknown): Obj[] {
  if (Array.isArray(answer)) return answer.filter(isObj);
  if (!isObj(answer)) return [];
  for (const key of ['entries', 'data']) if (Array.isArray(answer[key])) return (answer[key] as unknown[]).filter(isObj);
  return [];
}

export function pageTotal(answer: unknown, rows: number): number {
  if (isObj(answer)) {
    for (const key of ['total_count', 'total']) {
      const t = amountOf(answer[key]);
      if (t !== null && t >= 0) return t;
    }
  }
  return rows;
}

export interface LedgerLine {
  id: string;
  date: string;
  label: string;
  summary: string;
  amount: number;
  currency: string;
  out: boolean;
}

// "Sale NGN 1,500.00" says nothing the amount column does not.
export function repeatsAmount(summary: string, amount: number): boolean {
  const m = /^(\S+(?: \S+)?) (?:[A-Za-z]{3}|₦) ?(-?[\d,]+(?:\.\d+)?)$/.exec(summary.trim());
  if (!m) return false;
  const n = Number(m[2].replace(/,/g, ''));
  return Number.isFinite(n) && Math.abs(n - amount) < 0.005;
}

const OUT_WORDS = ['expense', 'withdraw', 'refund', 'payout'];

export function readLedgerLines(answer: unknown): LedgerLine[] {
  const out: LedgerLine[] = [];
  rowsOf(answer).forEach((r, i) => {
    const amount = amountOf(r.amount);
    if (amount === null) return;
    const type = textOf(r.reference_type);
    const label = textOf(r.label) || (type ? referenceTypeLabel(type) : '');
    let summary = firstText(r.summary, r.description, r.notes);
    if (!label && !summary) return;
    if (summary && repeatsAmount(summary, amount)) summary = '';
    const isOut = amount < 0 || OUT_WORDS.some((w) => label.toLowerCase().includes(w));
    out.push({
      id: firstText(r.id, r.reference_id) || `line-${i}`,
      date: firstText(r.date, r.created_at, r.transaction_date),
      label,
      summary,
      amount: isOut ? -Math.abs(amount) : amount,
      currency: hasText(r.currency) ? r.currency.toUpperCase() : 'NGN',
      out: isOut,
    });
  });
  return out;
}

export interface LedgerEntry {
  id: string;
  date: string;
  account: string;
  type: string;
  debit: number;
  credit: number;
  reference: string;
  notes: string;
  currency: string;
}

export function readLedgerEntries(answer: unknown): LedgerEntry[] {
  return rowsOf(answer).map((r, i) => ({
    id: `${firstText(r.transaction_id, r.id) || 'entry'}-${i}`,
    date: firstText(r.transaction_date, r.date, r.created_at),
    account: capitalised(textOf(r.account_category)),
    type: capitalised(textOf(r.account_type)),
    debit: amountOf(r.debit_amount) ?? amountOf(r.debit) ?? 0,
    credit: amountOf(r.credit_amount) ?? amountOf(r.credit) ?? 0,
    reference: firstText(r.reference_id, r.reference),
    notes: firstText(r.notes, r.description),
    currency: hasText(r.currency) ? r.currency.toUpperCase() : 'NGN',
  }));
}

// ---- export

export const EXPORT_PAGE_SIZE = 100;
export const EXPORT_LAST_PAGE = 499;

// Reads every page of a view: stops at an empty page, once the rows read reach the total, or at
// the last page the cloud is asked for.
export async function readAllPages<T>(fetchPage: (page: number) => Promise<{ rows: T[]; total: number }>): Promise<T[]> {
  const all: T[] = [];
  for (let page = 1; page <= EXPORT_LAST_PAGE; page++) {
    const { rows, total } = await fetchPage(page);
    if (rows.length === 0) break;
    all.push(...rows);
    if (all.length >= total) break;
  }
  return all;
}

const nairaText = (amount: number) => koboText(toKobo(amount));

export function ledgerLinesCsv(lines: readonly LedgerLine[]): string {
  return writeCsv(
    ['Date', 'What', 'Details', 'Amount (naira)'],
    lines.map((l) => [l.date.slice(0, 10), l.label, l.summary, nairaText(l.amount)]),
  );
}

export function ledgerEntriesCsv(entries: readonly LedgerEntry[]): string {
  return writeCsv(
    ['Date', 'Account', 'Type', 'Debit (naira)', 'Credit (naira)', 'Reference', 'Notes'],
    entries.map((e) => [
      e.date.slice(0, 10),
      e.account,
      e.type,
      e.debit ? nairaText(e.debit) : '',
      e.credit ? nairaText(e.credit) : '',
      e.reference,
      e.notes,
    ]),
  );
}

// ---- expenses

export const EXPENSE_WORDS = {
  unreadable: 'Type an amount like 1500 or 1500.50.',
  what: 'Say what it was, in a few words.',
} as const;

// The typed amount in kobo; empty is 0, anything unreadable null.
export const readExpenseAmount = (text: string): number | null => parseKobo(text);

export interface ExpenseForm {
  amountText: string;
  description: string;
  category: string;
  notes: string;
}

export function expenseBody(form: ExpenseForm): Obj {
  const kobo = readExpenseAmount(form.amountText) ?? 0;
  const body: Obj = {
    amount: toNaira(kobo),
    description: form.description.trim(),
    expense_type: 'manual',
    expense_category: form.category,
  };
  const notes = form.notes.trim();
  if (notes) body.notes = notes;
  return body;
}
