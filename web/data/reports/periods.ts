// Periods the money screens filter by. List periods are built from the computer's own calendar;
// report periods from a zone, so the reports and the end of day agree with the day keys they show.
import {
  addDaysToKey,
  dayKeyOf,
  dayMonthYear,
  localZone,
  parseDayKey,
  SHORT_MONTHS,
  zonedMidnight,
  zonedParts,
  type Zone,
} from './vocabulary';

export interface Period {
  from: number;
  to: number;
}

export type ListPreset = 'today' | 'yesterday' | 'week' | 'month' | 'lastMonth' | 'custom';
export type ReportPreset = 'today' | 'yesterday' | 'this_week' | 'this_month' | 'last_month' | 'last_3_months' | 'custom';

export const salesListPresets: readonly { key: ListPreset; label: string }[] = [
  { key: 'today', label: 'Today' },
  { key: 'yesterday', label: 'Yesterday' },
  { key: 'week', label: 'This week' },
  { key: 'month', label: 'This month' },
  { key: 'lastMonth', label: 'Last month' },
  { key: 'custom', label: 'Custom range' },
];

export const reportPresets: readonly { key: ReportPreset; label: string }[] = [
  { key: 'today', label: 'Today' },
  { key: 'yesterday', label: 'Yesterday' },
  { key: 'this_week', label: 'This week' },
  { key: 'this_month', label: 'This month' },
  { key: 'last_month', label: 'Last month' },
  { key: 'last_3_months', label: 'Last 3 months' },
  { key: 'custom', label: 'Custom' },
];

export function localDayKey(ms: number): string {
  const d = new Date(ms);
  return dayKeyOf(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

const local = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

// A local date typed as a key, checked by building it again.
function localKeyParts(key: string | null | undefined): { y: number; m: number; d: number } | null {
  const p = parseDayKey(key);
  if (!p) return null;
  const t = new Date(p.year, p.month - 1, p.date);
  if (t.getFullYear() !== p.year || t.getMonth() + 1 !== p.month || t.getDate() !== p.date) return null;
  return { y: p.year, m: p.month, d: p.date };
}

export function listPeriod(preset: ListPreset, nowMs: number, firstDay?: string | null, lastDay?: string | null): Period | null {
  const now = new Date(nowMs);
  const y = now.getFullYear();
  const m = now.getMonth() + 1;
  const d = now.getDate();
  switch (preset) {
    case 'today':
      return { from: local(y, m, d), to: local(y, m, d + 1) };
    case 'yesterday':
      return { from: local(y, m, d - 1), to: local(y, m, d) };
    case 'week': {
      const s = d - ((now.getDay() + 6) % 7);
      return { from: local(y, m, s), to: local(y, m, s + 7) };
    }
    case 'month':
      return { from: local(y, m, 1), to: local(y, m + 1, 1) };
    case 'lastMonth':
      return { from: local(y, m - 1, 1), to: local(y, m, 1) };
    case 'custom': {
      const a = localKeyParts(firstDay);
      const b = localKeyParts(lastDay);
      if (!a || !b) return null;
      const from = local(a.y, a.m, a.d);
      const last = local(b.y, b.m, b.d);
      if (last < from) return null;
      return { from, to: local(b.y, b.m, b.d + 1) };
    }
    default:
      return null;
  }
}

export function reportPeriod(
  preset: ReportPreset,
  nowMs: number,
  zone: Zone = localZone,
  firstDay?: string | null,
  lastDay?: string | null,
): Period | null {
  const p = zonedParts(nowMs, zone);
  const mid = (y: number, m: number, d: number) => zonedMidnight(y, m, d, zone);
  const tomorrow = mid(p.year, p.month, p.date + 1);
  switch (preset) {
    case 'today':
      return { from: mid(p.year, p.month, p.date), to: tomorrow };
    case 'yesterday':
      return { from: mid(p.year, p.month, p.date - 1), to: mid(p.year, p.month, p.date) };
    case 'this_week':
      return { from: mid(p.year, p.month, p.date - ((p.weekday + 6) % 7)), to: tomorrow };
    case 'this_month':
      return { from: mid(p.year, p.month, 1), to: tomorrow };
    case 'last_month':
      return { from: mid(p.year, p.month - 1, 1), to: mid(p.year, p.month, 1) };
    case 'last_3_months': {
      // The date is cut to the length of the month three back: 31 May starts on the last of February.
      const lastOfThatMonth = new Date(Date.UTC(2000, 0, 1));
      lastOfThatMonth.setUTCFullYear(p.year, p.month - 3, 0);
      const date = Math.min(p.date, lastOfThatMonth.getUTCDate());
      return { from: mid(p.year, p.month - 3, date), to: tomorrow };
    }
    case 'custom': {
      let a = parseDayKey(firstDay);
      let b = parseDayKey(lastDay);
      if (!a || !b) return null;
      if (dayKeyOf(a.year, a.month, a.date) > dayKeyOf(b.year, b.month, b.date)) [a, b] = [b, a];
      return { from: mid(a.year, a.month, a.date), to: mid(b.year, b.month, b.date + 1) };
    }
    default:
      return null;
  }
}

export function singleDayPeriod(dayKey: string, zone: Zone = localZone): Period | null {
  return reportPeriod('custom', 0, zone, dayKey, dayKey);
}

const REPORT_TO_LIST: Record<ReportPreset, ListPreset> = {
  today: 'today',
  yesterday: 'yesterday',
  this_week: 'week',
  this_month: 'month',
  last_month: 'lastMonth',
  last_3_months: 'custom',
  custom: 'custom',
};

export function listPresetOfReport(preset: ReportPreset): ListPreset {
  return REPORT_TO_LIST[preset];
}

export function calendarDays(period: Period): number {
  const a = new Date(period.from);
  const b = new Date(period.to);
  const days = Math.round(
    (Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86_400_000,
  );
  return Math.max(1, days);
}

export interface PreviousPeriod {
  range: Period;
  label: string;
}

export function previousPeriod(preset: ListPreset | ReportPreset, period: Period, nowMs: number): PreviousPeriod {
  const listPreset: ListPreset = (REPORT_TO_LIST as Record<string, ListPreset>)[preset] ?? (preset as ListPreset);
  const f = new Date(period.from);
  const y = f.getFullYear();
  const m = f.getMonth() + 1;
  const d = f.getDate();
  let start: number;
  let label: string;
  switch (listPreset) {
    case 'today':
      start = local(y, m, d - 1);
      label = 'yesterday';
      break;
    case 'yesterday':
      start = local(y, m, d - 1);
      label = 'the day before';
      break;
    case 'week':
      start = local(y, m, d - 7);
      label = 'last week';
      break;
    case 'month':
      start = local(y, m - 1, 1);
      label = 'last month';
      break;
    case 'lastMonth':
      start = local(y, m - 1, 1);
      label = 'the month before';
      break;
    default: {
      const n = calendarDays(period);
      start = local(y, m, d - n);
      label = n === 1 ? 'the day before' : `the previous ${n} days`;
    }
  }
  const end = nowMs < period.to ? Math.min(period.from, start + Math.max(0, nowMs - period.from)) : period.from;
  return { range: { from: start, to: end }, label };
}

export function daysInPeriod(period: Period, zone: Zone = localZone): number {
  const first = zonedParts(period.from, zone).day;
  const last = zonedParts(period.to - 1, zone).day;
  if (last < first) return 0;
  let n = 1;
  let key = first;
  while (key < last && n < 20000) {
    key = addDaysToKey(key, 1);
    n += 1;
  }
  return n;
}

export function periodText(period: Period, zone: Zone = localZone): string {
  const first = zonedParts(period.from, zone);
  const last = zonedParts(period.to - 1, zone);
  if (first.day === last.day) return dayMonthYear(first.day);
  if (first.year === last.year) return `${first.date} ${SHORT_MONTHS[first.month - 1]} to ${dayMonthYear(last.day)}`;
  return `${dayMonthYear(first.day)} to ${dayMonthYear(last.day)}`;
}

export function customRangeLabel(firstDay: string | null | undefined, lastDay: string | null | undefined): string {
  const a = localKeyParts(firstDay);
  const b = localKeyParts(lastDay);
  if (!a || !b) return 'Custom range';
  const text = (p: { y: number; m: number; d: number }) => `${SHORT_MONTHS[p.m - 1]} ${String(p.d).padStart(2, '0')}, ${p.y}`;
  return `${text(a)} - ${text(b)}`;
}

export const HISTORY_WINDOWS: readonly { days: number; label: string }[] = [
  { days: 90, label: '90 days' },
  { days: 365, label: '1 year' },
  { days: 1095, label: '3 years' },
  { days: 0, label: 'All' },
];

export function historyWindowLabel(days: number | null | undefined): string {
  const d = days ?? 90;
  if (d === 0) return 'all history';
  return HISTORY_WINDOWS.find((w) => w.days === d)?.label ?? `${d} days`;
}

export function periodKey(period: Period | null): string {
  return period ? `${period.from}-${period.to}` : 'none';
}
