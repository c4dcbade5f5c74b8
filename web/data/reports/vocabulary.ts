// The shared wording of everything that reports on money: local days, clock times, shift and sale
// words. Names of days and months are written out here rather than taken from Intl, because the
// browser's locale data disagrees with the texts people are shown ("Sept", commas, narrow spaces).
import { onFirstUse, storedTimeMs } from '../lib';
import { money } from '../money';
import type { CashMovement, DrawerSummary, ShiftRecord, ShiftSettings } from '../shifts';

export type { CashMovement, DrawerSummary, ShiftRecord, ShiftSettings };

// A fixed offset in minutes east of UTC, or the offset in force at each instant.
export type Zone = number | ((instantMs: number) => number);

// The computer's own zone, read per instant so that summer time moves the boundary on the right day.
export const localZone: Zone = (t: number) => {
  const off = -new Date(t).getTimezoneOffset();
  return off === 0 ? 0 : off;
};

export function zoneOffset(zone: Zone, instantMs: number): number {
  return typeof zone === 'function' ? zone(instantMs) : zone;
}

export const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'] as const;
export const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
] as const;
export const SHORT_MONTHS = MONTHS.map((m) => m.slice(0, 3));

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const pad2 = (n: number) => String(n).padStart(2, '0');

export interface ZonedParts {
  day: string;
  year: number;
  month: number;
  date: number;
  hour: number;
  minute: number;
  weekday: number;
}

export function dayKeyOf(year: number, month: number, date: number): string {
  const y = year < 0 ? `-${String(-year).padStart(4, '0')}` : String(year).padStart(4, '0');
  return `${y}-${pad2(month)}-${pad2(date)}`;
}

export function zonedParts(instantMs: number, zone: Zone): ZonedParts {
  const d = new Date(instantMs + zoneOffset(zone, instantMs) * MINUTE);
  const year = d.getUTCFullYear();
  const month = d.getUTCMonth() + 1;
  const date = d.getUTCDate();
  return {
    day: dayKeyOf(year, month, date),
    year,
    month,
    date,
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    weekday: d.getUTCDay(),
  };
}

// The offset is read twice: once at the naive guess and once at the first estimate, so on the
// day the clocks change the boundary lands where the zone itself puts midnight.
export function zonedMidnight(year: number, month: number, date: number, zone: Zone): number {
  const guess = utcDate(year, month, date);
  const first = guess - zoneOffset(zone, guess) * MINUTE;
  return guess - zoneOffset(zone, first) * MINUTE;
}

export function startOfZonedDay(instantMs: number, zone: Zone): number {
  const p = zonedParts(instantMs, zone);
  return zonedMidnight(p.year, p.month, p.date, zone);
}

// Date.UTC treats years 0-99 as 1900-1999; setUTCFullYear does not.
function utcDate(year: number, month: number, date: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, date);
  d.setUTCHours(0, 0, 0, 0);
  return d.getTime();
}

export interface DayParts {
  year: number;
  month: number;
  date: number;
}

export function parseDayKey(text: unknown): DayParts | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const date = Number(m[3]);
  if (month < 1 || month > 12 || date < 1) return null;
  const d = new Date(utcDate(year, month, date));
  if (d.getUTCFullYear() !== year || d.getUTCMonth() + 1 !== month || d.getUTCDate() !== date) return null;
  return { year, month, date };
}

function keyDate(key: string): Date {
  const p = parseDayKey(key);
  if (!p) throw new Error(`Not a day: ${key}`);
  return new Date(utcDate(p.year, p.month, p.date));
}

function keyOfUtc(d: Date): string {
  return dayKeyOf(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate());
}

export function nextDayKey(key: string): string {
  const d = keyDate(key);
  d.setUTCDate(d.getUTCDate() + 1);
  return keyOfUtc(d);
}

export function addDaysToKey(key: string, days: number): string {
  const d = keyDate(key);
  d.setUTCDate(d.getUTCDate() + days);
  return keyOfUtc(d);
}

export function weekStartKey(key: string): string {
  const d = keyDate(key);
  d.setUTCDate(d.getUTCDate() - ((d.getUTCDay() + 6) % 7));
  return keyOfUtc(d);
}

export function weekdayOfKey(key: string): number {
  return keyDate(key).getUTCDay();
}

// ---- labels

export function hourLabel(hour: number): string {
  const h = ((Math.trunc(hour) % 24) + 24) % 24;
  const twelve = h % 12 === 0 ? 12 : h % 12;
  return `${twelve} ${h < 12 ? 'am' : 'pm'}`;
}

export function clockTime(instantMs: number, zone: Zone = localZone): string {
  const p = zonedParts(instantMs, zone);
  const twelve = p.hour % 12 === 0 ? 12 : p.hour % 12;
  return `${twelve}:${pad2(p.minute)} ${p.hour < 12 ? 'am' : 'pm'}`;
}

export function timeSpan(firstMs: number, secondMs: number, zone: Zone = localZone): string {
  return `${clockTime(firstMs, zone)} to ${clockTime(secondMs, zone)}`;
}

export function hourSpan(hour: number): string {
  return `${hourLabel(hour)} to ${hourLabel((hour + 1) % 24)}`;
}

export function shortDayLabel(key: string): string {
  const d = keyDate(key);
  return `${WEEKDAYS[d.getUTCDay()].slice(0, 3)} ${d.getUTCDate()} ${SHORT_MONTHS[d.getUTCMonth()]}`;
}

export function longDayLabel(key: string): string {
  const d = keyDate(key);
  return `${WEEKDAYS[d.getUTCDay()]} ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

// "<date> <Mon> <year>", the form periods are written in.
export function dayMonthYear(key: string): string {
  const d = keyDate(key);
  return `${d.getUTCDate()} ${SHORT_MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

function localMidnight(ms: number): Date {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function relativeDay(instantMs: number, nowMs: number): string {
  const a = localMidnight(instantMs);
  const b = localMidnight(nowMs);
  // Calendar days, not 24-hour spans: a summer-time day is 23 or 25 hours long.
  const days = Math.round(
    (Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86_400_000,
  );
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 7) return WEEKDAYS[a.getDay()];
  const base = `${a.getDate()} ${SHORT_MONTHS[a.getMonth()]}`;
  return a.getFullYear() === b.getFullYear() ? base : `${base} ${a.getFullYear()}`;
}

export function timeMsOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  return storedTimeMs(value);
}

export function shiftTimeText(iso: unknown): string {
  const ms = timeMsOf(iso);
  if (ms === null) return '';
  const d = new Date(ms);
  return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// ---- shift words

export const NOT_RECORDED = 'Not recorded';

export interface ShiftUser {
  id: string;
  name?: string;
}

type ShiftLike = Pick<ShiftRecord, 'status'> & Partial<ShiftRecord>;

export function isStaleShift(openedAt: unknown, nowMs: number): boolean {
  const at = timeMsOf(openedAt);
  if (at === null) return false;
  return at < localMidnight(nowMs).getTime() && nowMs - at >= 6 * HOUR;
}

export type ShiftPrompt = 'none' | 'stale' | 'other' | 'start';

export function shiftPrompt(
  user: ShiftUser | null | undefined,
  shift: ShiftLike | null | undefined,
  settings: Pick<ShiftSettings, 'requireShift' | 'sharedTills'>,
  nowMs: number,
): ShiftPrompt {
  if (!user) return 'none';
  if (shift && shift.status === 'open') {
    if (shift.openedBy?.id === user.id) return isStaleShift(shift.openedAt ?? shift.openedAtMs, nowMs) ? 'stale' : 'none';
    return settings.sharedTills || !settings.requireShift ? 'none' : 'other';
  }
  return settings.requireShift ? 'start' : 'none';
}

export interface QuitGuardChoice {
  ask: boolean;
  canEnd: boolean;
  canKeep: boolean;
  keepMeaning: 'handover' | 'wait';
  canCancel: true;
  neverBlocks: true;
}

export function quitGuardChoice(
  user: ShiftUser | null | undefined,
  shift: ShiftLike | null | undefined,
  settings: Pick<ShiftSettings, 'sharedTills'>,
): QuitGuardChoice {
  const mine = !!user && !!shift && shift.status === 'open' && shift.openedBy?.id === user.id;
  return {
    ask: mine,
    canEnd: mine,
    canKeep: mine,
    keepMeaning: settings.sharedTills ? 'handover' : 'wait',
    canCancel: true,
    neverBlocks: true,
  };
}

export type VarianceState = 'balanced' | 'over' | 'short';

export function varianceState(variance: number | null | undefined, tolerance = 0): VarianceState {
  if (variance === null || variance === undefined || !Number.isFinite(variance)) return 'balanced';
  if (Math.abs(variance) <= tolerance) return 'balanced';
  return variance > 0 ? 'over' : 'short';
}

export function varianceText(variance: number | null | undefined): string {
  if (variance === null || variance === undefined || !Number.isFinite(variance)) return 'Not counted yet';
  if (variance === 0) return 'Balanced';
  return variance > 0 ? `Over by ${money(variance)}` : `Short by ${money(-variance)}`;
}

export function varianceShort(variance: number): string {
  if (variance === 0 || !Number.isFinite(variance)) return 'Matched';
  return variance > 0 ? `${money(variance)} over` : `${money(-variance)} short`;
}

export function noteRequired(variance: number | null | undefined, tolerance: number, note: string | null | undefined): boolean {
  if (variance === null || variance === undefined) return false;
  return Math.abs(variance) > tolerance && (note ?? '').trim() === '';
}

export interface CloseForm {
  counted: number | null | undefined;
  expected: number;
  tolerance: number;
  note?: string | null;
  forced?: boolean;
  reason?: string | null;
}

export interface CloseFormCheck {
  counted: number | null;
  expected: number;
  variance: number | null;
  tolerance: number;
  noteRequired: boolean;
  reasonRequired: boolean;
  canSubmit: boolean;
}

export function closeFormCheck(form: CloseForm): CloseFormCheck {
  const counted = typeof form.counted === 'number' && Number.isFinite(form.counted) ? form.counted : null;
  const variance = counted === null ? null : counted - form.expected;
  const needNote = counted !== null && noteRequired(variance, form.tolerance, form.note);
  const needReason = !!form.forced && (form.reason ?? '').trim() === '';
  return {
    counted,
    expected: form.expected,
    variance,
    tolerance: form.tolerance,
    noteRequired: needNote,
    reasonRequired: needReason,
    canSubmit: counted !== null && !needNote && !needReason,
  };
}

export type ShiftStatusKey = 'Open' | 'Left open' | 'Forced close' | 'Closed';

export function shiftStatusKey(shift: Pick<ShiftLike, 'status' | 'leftOpenAt'>): ShiftStatusKey {
  if (shift.status === 'open') return shift.leftOpenAt ? 'Left open' : 'Open';
  if (shift.status === 'forced') return 'Forced close';
  return 'Closed';
}

const STATUS_LABELS: Record<ShiftStatusKey, string> = {
  Open: 'Open',
  'Left open': 'Left open',
  'Forced close': 'Ended by a manager',
  Closed: 'Ended',
};

export function shiftStatusLabel(shift: Pick<ShiftLike, 'status' | 'leftOpenAt'>): string {
  return STATUS_LABELS[shiftStatusKey(shift)];
}

export function shiftCloseRight(
  user: ShiftUser | null | undefined,
  shift: ShiftLike | null | undefined,
  mayCloseAny: boolean,
): 'no' | 'own' | 'forced' {
  if (!user || !shift || shift.status !== 'open') return 'no';
  if (shift.openedBy?.id === user.id) return 'own';
  return mayCloseAny ? 'forced' : 'no';
}

export function expectedCash(shift: Pick<ShiftLike, 'expectedCash' | 'summary'>): number {
  if (typeof shift.expectedCash === 'number') return shift.expectedCash;
  if (shift.summary && typeof shift.summary.expected === 'number') return shift.summary.expected;
  return 0;
}

export function actionErrorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : (error as { message?: unknown })?.message;
  return typeof message === 'string' && message.trim() !== '' ? message : 'That did not work. Nothing was changed.';
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

export function salesCountLine(figures: { salesCount: number; salesTotal: number }): string {
  const n = figures.salesCount;
  return `${n} ${plural(n, 'sale', 'sales')} · ${money(figures.salesTotal)}`;
}

// The sales of a shift handed back in full on it: what went back for each there comes to its total.
// The shift's drawer counts none of them as a sale, so its list marks them and counts the others.
export function handedBackOnShift(
  sales: readonly { id: string; data: { total?: unknown } }[],
  returns: readonly { saleId: string; total: number }[],
): Set<string> {
  const back = new Map<string, number>();
  for (const r of returns) back.set(r.saleId, (back.get(r.saleId) ?? 0) + (Number.isFinite(r.total) ? Math.round(r.total) : 0));
  const out = new Set<string>();
  for (const s of sales) {
    const total = typeof s.data.total === 'number' && Number.isFinite(s.data.total) ? Math.round(s.data.total) : 0;
    const given = back.get(s.id);
    if (given !== undefined && given >= total) out.add(s.id);
  }
  return out;
}

export function shiftSalesHeading(listed: number, handedBack: number): string {
  const standing = listed - handedBack;
  return handedBack > 0 ? `${standing} on this shift · ${handedBack} handed back` : `${standing} on this shift`;
}

export interface DrawerLine {
  label: string;
  amount: number;
  total: boolean;
}

export function drawerLines(summary: DrawerSummary, options: { total?: boolean } = {}): DrawerLine[] {
  const lines: DrawerLine[] = [
    { label: 'Counted at the start', amount: summary.opening, total: false },
    { label: `Cash sales (${summary.cashSalesCount})`, amount: summary.cashSales, total: false },
  ];
  if (summary.cashRefunds > 0) lines.push({ label: 'Cash given back for returns', amount: -summary.cashRefunds, total: false });
  if (summary.cashAdded > 0) lines.push({ label: 'Cash added', amount: summary.cashAdded, total: false });
  if (summary.cashPaidOut > 0) lines.push({ label: 'Cash paid out', amount: -summary.cashPaidOut, total: false });
  if (options.total !== false) lines.push({ label: 'Should be in the drawer', amount: summary.expected, total: true });
  return lines;
}

export const MINUS = '\u2212';

// Screens and the printed day write a minus sign, not the hyphen of `money`.
export function shownSigned(amount: number): string {
  return amount < 0 ? `${MINUS}${money(-amount)}` : money(amount);
}

export function drawerLinesShown(summary: DrawerSummary, options: { total?: boolean } = {}): { label: string; amount: string; total: boolean }[] {
  return drawerLines(summary, options).map((l) => ({ label: l.label, amount: shownSigned(l.amount), total: l.total }));
}

export function shiftDrawerLines(shift: Pick<ShiftLike, 'expectedCash' | 'summary'>): DrawerLine[] {
  if (!shift.summary) return [{ label: 'Should be in the drawer', amount: expectedCash(shift), total: true }];
  return drawerLines(shift.summary).map((l) => (l.total ? { ...l, amount: expectedCash(shift) } : l));
}

export interface DayShifts {
  shifts: ShiftRecord[];
  expected: number;
  counted: number;
  variance: number;
  open: number;
  closed: number;
}

export function summarizeDayShifts(shifts: readonly ShiftRecord[]): DayShifts {
  const sorted = [...shifts].sort((a, b) => (a.openedAtMs ?? 0) - (b.openedAtMs ?? 0));
  const out: DayShifts = { shifts: sorted, expected: 0, counted: 0, variance: 0, open: 0, closed: 0 };
  for (const s of sorted) {
    if (s.status === 'open') {
      out.open += 1;
      continue;
    }
    out.closed += 1;
    out.expected += s.expectedCash ?? 0;
    out.counted += s.countedCash ?? 0;
    out.variance += s.variance ?? 0;
  }
  return out;
}

export interface ShiftVarianceRow {
  name: string;
  shifts: number;
  over: number;
  short: number;
  variance: number;
}

const collator = onFirstUse(() => new Intl.Collator('en'));
export const byName = (a: string, b: string) => collator().compare(a, b);

export function personName(name: string | null | undefined): string {
  const t = (name ?? '').trim();
  return t === '' ? NOT_RECORDED : t;
}

export function cashVarianceByPerson(shifts: readonly ShiftRecord[], tolerance = 0): ShiftVarianceRow[] {
  const rows = new Map<string, ShiftVarianceRow>();
  for (const s of shifts) {
    if (s.status === 'open') continue;
    const name = personName(s.openedBy?.name);
    const row = rows.get(name) ?? { name, shifts: 0, over: 0, short: 0, variance: 0 };
    const v = s.variance ?? 0;
    row.shifts += 1;
    row.variance += v;
    if (v > tolerance) row.over += 1;
    if (v < -tolerance) row.short += 1;
    rows.set(name, row);
  }
  return [...rows.values()].sort((a, b) => a.variance - b.variance || byName(a.name, b.name));
}

// ---- sale words

export function paymentMethodLabel(method: string | null | undefined): string {
  const m = (method ?? '').toLowerCase();
  switch (m) {
    case 'cash':
      return 'Cash';
    case 'transfer':
      return 'Bank transfer';
    case 'card':
      return 'Card';
    case 'pos':
      return 'Card (POS machine)';
    case '':
      return NOT_RECORDED;
    default: {
      const spaced = m.replace(/[_-]+/g, ' ');
      return spaced.charAt(0).toUpperCase() + spaced.slice(1);
    }
  }
}

export interface SaleWordsInput {
  status: string;
  total: number;
  returnedTotal: number;
  discount?: number | null;
  lines: readonly { quantity: number; discount: number }[];
}

export function isFullyReturned(sale: Pick<SaleWordsInput, 'status' | 'total' | 'returnedTotal'>): boolean {
  return sale.status === 'refunded' && (sale.returnedTotal ?? 0) >= (sale.total ?? 0);
}

export function saleDiscount(sale: Pick<SaleWordsInput, 'discount' | 'lines'>): number {
  if (typeof sale.discount === 'number' && Number.isFinite(sale.discount)) return sale.discount;
  return sale.lines.reduce((s, l) => s + (Number.isFinite(l.discount) ? l.discount : 0), 0);
}

export function saleUnits(sale: Pick<SaleWordsInput, 'lines'>): number {
  return sale.lines.reduce((s, l) => s + (Number.isFinite(l.quantity) ? l.quantity : 0), 0);
}
