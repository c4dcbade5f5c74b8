// The words of the reports page: headline moves, the attention list, chart sentences and the
// history note. Pure, so the screen only draws them.
import { onFirstUse } from '../data/lib';
import { money } from '../data/money';
import {
  cashVarianceByPerson,
  busiestWindow,
  dayMonthYear,
  hourLabel,
  historyWindowLabel,
  periodText,
  shortDayLabel,
  SHORT_MONTHS,
  startOfZonedDay,
  summarizeDayShifts,
  topProducts,
  WEEKDAYS,
  weekdayOfKey,
  zonedParts,
  type HoursReport,
  type Period,
  type ProfitReport,
  type PaymentsReport,
  type ProductSalesRow,
  type ReportData,
  type SalesSummaryReport,
  type ShiftRecord,
  type TrendPoint,
  type Zone,
  idleStock,
  addDaysToKey,
} from '../data/reports';

// Counts keep their fractions: units sold by weight or length are counted as they were sold, so a
// tile says what the day's file and printout say.
const grouping = onFirstUse(() => new Intl.NumberFormat('en-NG', { maximumFractionDigits: 6 }));

export function countWords(n: number, word: string, plural = `${word}s`): string {
  return `${grouping().format(n)} ${n === 1 ? word : plural}`;
}

// Attention titles carry the number without grouping.
function countPlain(n: number, word: string, plural = `${word}s`): string {
  return `${n} ${n === 1 ? word : plural}`;
}

export function possessive(name: string): string {
  return name.endsWith('s') ? `${name}\u2019` : `${name}\u2019s`;
}

export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function lowerFirst(text: string): string {
  return text.charAt(0).toLowerCase() + text.slice(1);
}

// ---- moves

export interface Move {
  pct: number | null;
  previous: number | null;
}

export function moveOf(current: number, previous: number | null | undefined): Move {
  if (previous === null || previous === undefined) return { pct: null, previous: null };
  if (!(previous > 0)) return { pct: null, previous };
  return { pct: Math.round(((current - previous) / previous) * 100), previous };
}

export interface MoveText {
  arrow: '' | '↑' | '↓';
  size: string;
  tone: 'good' | 'bad' | 'none';
  rest: string;
}

export function moveText(move: Move | null | undefined, label: string | null | undefined, isMoney: boolean): MoveText | null {
  if (!move || move.pct === null || !label) return null;
  const tail = ` on ${label}${isMoney && move.previous !== null ? ` (${money(move.previous)})` : ''}`;
  if (move.pct === 0) return { arrow: '', size: 'No change', tone: 'none', rest: tail };
  return { arrow: move.pct > 0 ? '↑' : '↓', size: ` ${Math.abs(move.pct)}%`, tone: move.pct > 0 ? 'good' : 'bad', rest: tail };
}

export function pointsText(points: number | null | undefined, label: string | null | undefined): MoveText | null {
  if (points === null || points === undefined || !label) return null;
  if (points === 0) return { arrow: '', size: `no change on ${label}`, tone: 'none', rest: '' };
  return { arrow: points > 0 ? '↑' : '↓', size: ` ${Math.abs(points)} pts`, tone: points > 0 ? 'good' : 'bad', rest: ` on ${label}` };
}

export function moveString(m: MoveText | null): string {
  return m ? `${m.arrow}${m.size}${m.rest}` : '';
}

// ---- headline

export interface ReportHeadline {
  net: { value: number; move: Move };
  profit: { value: number; margin: number | null; marginMove: number | null; known: boolean };
  sales: { count: number; average: number; move: Move };
  cash: { closed: number; variance: number };
}

export function reportHeadline(
  current: { summary: SalesSummaryReport; profit: ProfitReport; shifts: readonly ShiftRecord[] },
  previous: { summary: Pick<SalesSummaryReport, 'netSales' | 'count'>; profit: Pick<ProfitReport, 'margin' | 'lines'> } | null,
): ReportHeadline {
  const day = summarizeDayShifts(current.shifts);
  const marginMove =
    previous && current.profit.margin !== null && previous.profit.margin !== null && previous.profit.lines > 0
      ? Math.round(current.profit.margin - previous.profit.margin)
      : null;
  return {
    net: { value: current.summary.netSales, move: moveOf(current.summary.netSales, previous?.summary.netSales) },
    profit: { value: current.profit.profit, margin: current.profit.margin, marginMove, known: current.profit.lines > 0 },
    sales: { count: current.summary.count, average: current.summary.averageSale, move: moveOf(current.summary.count, previous?.summary.count) },
    cash: { closed: day.closed, variance: day.variance },
  };
}

// ---- attention list

export type AttentionAction = { label: string; to: string } | { label: string; tab: 'products' };

export interface AttentionItem {
  key: string;
  title: string;
  reason: string;
  amount: number | null;
  action: AttentionAction;
}

const ORDINALS = ['', '', '2nd', '3rd', '4th', '5th', '6th', '7th', '8th', '9th', '10th'];

export function zonedRelativeDay(instantMs: number, nowMs: number, zone: Zone): string {
  const a = zonedParts(startOfZonedDay(instantMs, zone), zone);
  const b = zonedParts(startOfZonedDay(nowMs, zone), zone);
  const days = Math.round((Date.UTC(b.year, b.month - 1, b.date) - Date.UTC(a.year, a.month - 1, a.date)) / 86_400_000);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 7) return WEEKDAYS[a.weekday];
  return `${a.date} ${SHORT_MONTHS[a.month - 1]}`;
}

export function attentionItems(
  data: ReportData,
  payments: PaymentsReport,
  profit: ProfitReport,
  rows: readonly ProductSalesRow[],
  shifts: readonly ShiftRecord[],
  zone: Zone,
  nowMs: number,
): AttentionItem[] {
  const items: AttentionItem[] = [];
  const u = payments.unconfirmed;
  if (u.count > 0) {
    const one = u.count === 1;
    items.push({
      key: 'unconfirmed',
      title: `${countPlain(u.count, 'bank transfer')} ${one ? 'isn\u2019t' : 'aren\u2019t'} confirmed`,
      reason: `Check your bank before you count ${one ? 'it' : 'them'}`,
      amount: u.total,
      action: { label: one ? 'Check it' : 'Check them', to: '/sales?view=unconfirmed' },
    });
  }
  for (const p of cashVarianceByPerson(shifts, 0)) {
    if (!(p.variance < 0) || p.short < 1) continue;
    items.push({
      key: `short:${p.name}`,
      title: `${possessive(p.name)} drawer was short${p.short > 1 ? ` ${p.short} times` : ''}`,
      reason: `Across ${countPlain(p.shifts, 'ended shift')}`,
      amount: p.variance,
      action: { label: 'Open shifts', to: '/shifts' },
    });
  }
  topProducts(rows, 'revenue', 10).forEach((r, i) => {
    const item = r.itemId !== null ? data.catalog.byId.get(r.itemId) : undefined;
    if (!item || item.quantity > 0 || !(r.revenue > 0)) return;
    const rank = i + 1;
    items.push({
      key: `out:${item.id}`,
      title: `${item.name} has run out`,
      reason: rank === 1 ? 'Your best seller. It brought in this much in this period' : `Your ${ORDINALS[rank]} best seller. It brought in this much in this period`,
      amount: r.revenue,
      action: { label: 'Restock', to: `/inventory/${item.id}?restock=1` },
    });
  });
  const today = startOfZonedDay(nowMs, zone);
  for (const s of shifts) {
    if (s.status !== 'open' || s.openedAtMs === null || !(s.openedAtMs < today)) continue;
    const name = (s.openedBy?.name ?? '').trim();
    const when = zonedRelativeDay(s.openedAtMs, nowMs, zone);
    items.push({
      key: `open:${s.id}`,
      title: name ? `${possessive(name)} shift from ${when} is still open` : `A shift from ${when} is still open`,
      reason: 'Its cash isn\u2019t counted until it\u2019s ended',
      amount: null,
      action: { label: 'End it', to: `/shifts/${s.id}` },
    });
  }
  const idle = idleStock(data.view, data.catalog).filter((r) => (r.valueAtCost ?? 0) > 0);
  const tied = idle.reduce((s, r) => s + (r.valueAtCost ?? 0), 0);
  if (idle.length > 0 && tied > 0) {
    const names = idle.slice(0, 2).map((r) => r.item.name);
    items.push({
      key: 'slow',
      title: `${countPlain(idle.length, 'product')} in stock didn\u2019t sell`,
      reason: `Money tied up, at cost. ${names.join(' and ')} ${names.length === 1 ? 'holds' : 'hold'} the most`,
      amount: tied,
      action: { label: 'See them', tab: 'products' },
    });
  }
  if (profit.excluded.lines > 0) {
    const p = profit.excluded.products.length;
    items.push({
      key: 'nocost',
      title: 'Sales left out of your profit',
      reason:
        p === 1
          ? `${countPlain(p, 'product')} has no cost price, so its profit can\u2019t be worked out`
          : `${countPlain(p, 'product')} have no cost price, so their profit can\u2019t be worked out`,
      amount: profit.excluded.revenue,
      action: { label: 'Add costs', to: '/inventory' },
    });
  }
  return items;
}

// ---- chart sentences

export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export interface PatternInput {
  grain: 'hour' | 'day' | 'week';
  points: readonly TrendPoint[];
  hours: HoursReport;
  days: number;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 === 1 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function salesPatternText(input: PatternInput): string {
  const window = busiestWindow(input.hours);
  const hourPhrase = window ? `most sales came between ${hourLabel(window.from)} and ${hourLabel(window.to % 24)}` : null;
  if (input.grain === 'hour') return window ? `Busiest between ${hourLabel(window.from)} and ${hourLabel(window.to % 24)}.` : '';
  const positive = input.points.filter((p) => p.net > 0);
  if (positive.length === 0) return '';
  const weeks = input.grain === 'week';
  const short = input.days <= 7;
  const nameOf = (p: TrendPoint) => {
    if (weeks) {
      const [, m, d] = p.key.split('-').map(Number);
      return `the week of ${d} ${SHORT_MONTHS[m - 1]}`;
    }
    return short ? WEEKDAYS[weekdayOfKey(p.key)] : shortDayLabel(p.key);
  };
  const med = median(positive.map((p) => p.net));
  let first = '';
  let best: TrendPoint[] = [];
  if (positive.length >= 2) {
    best = positive
      .filter((p) => p.net >= med * 1.15)
      .sort((a, b) => b.net - a.net)
      .slice(0, weeks ? 1 : 3);
  }
  const unit = weeks ? 'week' : 'day';
  if (best.length === 1) first = `${nameOf(best[0])} was your best ${unit}`;
  else if (best.length > 1) first = `${joinNames(best.map(nameOf))} were your best ${unit}s`;
  else if (positive.length >= 3) first = short ? 'Sales were steady through the week' : 'Sales were steady through the period';
  const remarks: string[] = [];
  if (positive.length >= 3) {
    const lowest = positive.reduce((a, b) => (b.net < a.net ? b : a));
    if (lowest.net <= med * 0.6 && !best.includes(lowest)) remarks.push(`${nameOf(lowest)} was the quietest`);
  }
  if (!weeks) {
    const g = input.points.filter((p) => !(p.net > 0)).length;
    if (g > 0) remarks.push(`${g} ${g === 1 ? 'day' : 'days'} had no sales`);
    if (input.days >= 14 && input.points.length > 0) {
      const perPoint = input.points.reduce((s, p) => s + p.net, 0) / input.points.length;
      const byDay = new Map<number, { sum: number; n: number }>();
      for (const p of input.points) {
        const w = weekdayOfKey(p.key);
        const e = byDay.get(w) ?? { sum: 0, n: 0 };
        e.sum += p.net;
        e.n += 1;
        byDay.set(w, e);
      }
      let top: { w: number; avg: number } | null = null;
      for (const [w, e] of byDay) {
        const avg = e.sum / e.n;
        if (!top || avg > top.avg) top = { w, avg };
      }
      if (perPoint > 0 && top && top.avg >= 1.2 * perPoint) remarks.push(`${WEEKDAYS[top.w]}s are your strongest`);
    }
  }
  if (hourPhrase && remarks.length < 2) remarks.push(hourPhrase);
  const parts: string[] = [];
  // A week's name starts in lower case ("the week of 14 Dec"); a sentence does not.
  if (first) parts.push(`${capitalize(first)}.`);
  if (remarks.length) parts.push(`${capitalize(joinNames(remarks))}.`);
  return parts.join(' ');
}

export function hoursPatternText(hours: HoursReport): string {
  const w = busiestWindow(hours);
  return w ? `Busiest between ${hourLabel(w.from)} and ${hourLabel(w.to % 24)}. Have your most people on then.` : '';
}

export function compactNaira(kobo: number): string {
  const naira = Math.abs(kobo) / 100;
  const sign = kobo < 0 ? '-' : '';
  if (naira >= 1_000_000) {
    const m = naira / 1_000_000;
    const text = m < 10 ? (Math.round(m * 10) / 10).toFixed(1).replace(/\.0$/, '') : String(Math.round(m));
    return `${sign}₦${text}m`;
  }
  if (naira >= 1000) return `${sign}₦${Math.round(naira / 1000)}k`;
  return money(kobo);
}

// ---- history

export interface HistoryInfo {
  days: number | null;
  since: string | null;
}

export function historyStart(mode: 'offline' | 'linked', history: HistoryInfo, loadedAt: number): number | null {
  if (mode === 'offline' || history.since === 'all' || history.days === 0) return null;
  if (history.since) {
    const t = Date.parse(history.since);
    if (Number.isFinite(t)) return t;
  }
  return loadedAt - (history.days ?? 90) * 86_400_000;
}

export function historyNote(period: Period, start: number | null, history: HistoryInfo, zone: Zone): string | null {
  if (start === null || period.from >= start) return null;
  const label = historyWindowLabel(history.days ?? 90);
  const day = dayMonthYear(zonedParts(start, zone).day);
  if (period.to <= start) return `This computer only keeps ${label} of sales (from ${day}), so there are no sales on it for this period.`;
  return `This computer only keeps ${label} of sales (from ${day}). Sales before that are not on this computer, so the figures for this period only cover the days from then on.`;
}

export function emptyWhen(preset: string, period: Period, zone: Zone): string {
  switch (preset) {
    case 'today':
      return 'today';
    case 'yesterday':
      return 'yesterday';
    case 'this_week':
      return 'this week';
    case 'this_month':
      return 'this month';
    case 'last_month':
      return 'last month';
    case 'last_3_months':
      return 'in the last 3 months';
    default:
      return `from ${periodText(period, zone)}`;
  }
}

// Ticks of the period chart: short names that fit under a bar.
export function trendTicks(grain: 'day' | 'week', points: readonly TrendPoint[]): { key: string; tick: string; name: string }[] {
  const every = Math.max(1, Math.ceil(points.length / 10));
  // A long period's weeks are too many to name each under its bar: about a dozen are named.
  const everyWeek = points.length <= 16 ? 1 : Math.max(2, Math.ceil(points.length / 13));
  return points.map((p, i) => {
    const [, m, d] = p.key.split('-').map(Number);
    if (grain === 'week') {
      const tick = i % everyWeek === 0 ? `${d} ${SHORT_MONTHS[m - 1]}` : '';
      return { key: p.key, tick, name: `Week of ${shortDayLabel(p.key)}` };
    }
    const tick = points.length <= 7 ? WEEKDAYS[weekdayOfKey(p.key)].slice(0, 3) : i % every === 0 ? String(d) : '';
    return { key: p.key, tick, name: shortDayLabel(p.key) };
  });
}

export function dayKeysBetween(first: string, last: string): string[] {
  const out: string[] = [];
  for (let k = first; k <= last && out.length < 5000; k = addDaysToKey(k, 1)) out.push(k);
  return out;
}

// ---- the sales list's history note

export interface SalesCoverage {
  oldest: string | null;
  historyDays: number | null;
  synced: boolean;
}

export function historyCoverageNote(
  period: Period | null,
  previous: Period | null,
  coverage: SalesCoverage | null | undefined,
  nowMs: number,
): { note: string | null; compare: boolean } {
  if (!coverage || !coverage.synced || coverage.historyDays === 0) return { note: null, compare: true };
  const days = coverage.historyDays ?? 90;
  const cutoff = nowMs - days * 86_400_000;
  const oldest = coverage.oldest === null ? NaN : Date.parse(coverage.oldest);
  const before = (p: Period | null) => !!p && p.from < cutoff && (!Number.isFinite(oldest) || p.from < oldest);
  const label = historyWindowLabel(days);
  if (before(period)) {
    return {
      note: `This computer keeps ${label} of sales, and this period starts before that, so these numbers are incomplete. You can keep more in Preferences.`,
      compare: false,
    };
  }
  if (before(previous)) {
    return { note: `The period before this one goes back further than the ${label} of sales kept on this computer, so it is not compared.`, compare: false };
  }
  return { note: null, compare: true };
}
