import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { DrawerSummary, ShiftRecord } from '../shifts';
import {
  clockTime,
  drawerLines,
  handedBackOnShift,
  shiftSalesHeading,
  drawerLinesShown,
  hourLabel,
  hourSpan,
  localZone,
  longDayLabel,
  parseDayKey,
  paymentMethodLabel,
  relativeDay,
  shiftPrompt,
  shiftTimeText,
  shortDayLabel,
  startOfZonedDay,
  summarizeDayShifts,
  cashVarianceByPerson,
  varianceShort,
  varianceState,
  varianceText,
  weekStartKey,
  zonedMidnight,
  zonedParts,
} from './vocabulary';
import {
  customRangeLabel,
  daysInPeriod,
  listPeriod,
  periodText,
  previousPeriod,
  reportPeriod,
  type Period,
} from './periods';

const iso = (ms: number) => new Date(ms).toISOString();
const at = (text: string) => Date.parse(text);

function pinZone(tz: string) {
  const before = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = tz;
  });
  afterAll(() => {
    process.env.TZ = before;
  });
}

describe('words that do not depend on the zone', () => {
  it.each([
    [varianceText(0), 'Balanced'],
    [varianceText(-25000), 'Short by ₦250'],
    [varianceText(12345), 'Over by ₦123.45'],
    [varianceText(null), 'Not counted yet'],
    [varianceShort(-5000), '₦50 short'],
    [varianceShort(0), 'Matched'],
    [varianceShort(150050), '₦1,500.50 over'],
    [varianceState(-400, 500), 'balanced'],
    [varianceState(-600, 500), 'short'],
    [varianceState(null, 0), 'balanced'],
    [varianceState(1, 0), 'over'],
    [hourLabel(0), '12 am'],
    [hourLabel(12), '12 pm'],
    [hourLabel(13), '1 pm'],
    [hourSpan(23), '11 pm to 12 am'],
    [hourSpan(11), '11 am to 12 pm'],
    [weekStartKey('2026-03-08'), '2026-03-02'],
    [weekStartKey('2026-03-09'), '2026-03-09'],
    [weekStartKey('2027-01-01'), '2026-12-28'],
    [paymentMethodLabel('POS'), 'Card (POS machine)'],
    [paymentMethodLabel(null), 'Not recorded'],
    [paymentMethodLabel('transfer'), 'Bank transfer'],
    [paymentMethodLabel('mobile__money-wallet'), 'Mobile money wallet'],
    [shortDayLabel('2026-01-05'), 'Mon 5 Jan'],
    [shortDayLabel('2026-09-01'), 'Tue 1 Sep'],
    [longDayLabel('2026-01-05'), 'Monday 5 January 2026'],
    [longDayLabel('2026-09-30'), 'Wednesday 30 September 2026'],
    [customRangeLabel('2026-12-01', '2026-12-07'), 'Dec 01, 2026 - Dec 07, 2026'],
    [customRangeLabel('2026-12-01', 'soon'), 'Custom range'],
  ])('%s is %s', (got, want) => {
    expect(got).toBe(want);
  });

  it.each(['2026-02-29', '2026-2-9', '2026-13-01', '2026-04-31', ' 2026-04-01', '2026-04-01T00:00'])('refuses the day %s', (key) => {
    expect(parseDayKey(key)).toBeNull();
  });

  it('reads a leap day in a leap year', () => {
    expect(parseDayKey('2028-02-29')).toEqual({ year: 2028, month: 2, date: 29 });
  });

  const summary = (over: Partial<DrawerSummary> = {}): DrawerSummary => ({
    opening: 500000,
    cashSales: 1250000,
    cashSalesCount: 4,
    cashRefunds: 0,
    cashAdded: 0,
    cashPaidOut: 0,
    expected: 1750000,
    salesCount: 6,
    salesTotal: 2000000,
    discounts: 0,
    returnsCount: 0,
    returnsTotal: 0,
    byMethod: {
      cash: { count: 4, total: 1250000, refundedCount: 0, refunded: 0 },
      transfer: { count: 2, total: 750000, refundedCount: 0, refunded: 0 },
      card: { count: 0, total: 0, refundedCount: 0, refunded: 0 },
      other: { count: 0, total: 0, refundedCount: 0, refunded: 0 },
    },
    ...over,
  });

  it('drawer lines leave out movements that did not happen', () => {
    expect(drawerLines(summary()).map((l) => l.label)).toEqual(['Counted at the start', 'Cash sales (4)', 'Should be in the drawer']);
    expect(drawerLinesShown(summary({ cashRefunds: 50000, cashPaidOut: 20000, expected: 1680000 }))).toEqual([
      { label: 'Counted at the start', amount: '₦5,000', total: false },
      { label: 'Cash sales (4)', amount: '₦12,500', total: false },
      { label: 'Cash given back for returns', amount: '\u2212₦500', total: false },
      { label: 'Cash paid out', amount: '\u2212₦200', total: false },
      { label: 'Should be in the drawer', amount: '₦16,800', total: true },
    ]);
  });

  const shift = (id: string, name: string | null, status: ShiftRecord['status'], variance: number | null, openedAtMs: number) =>
    ({
      id,
      status,
      openedBy: name === null ? null : { id: name, name },
      openedAtMs,
      expectedCash: 100000,
      countedCash: variance === null ? null : 100000 + variance,
      variance,
    }) as ShiftRecord;

  it('sums a day of shifts over the ended ones only, oldest first', () => {
    const day = summarizeDayShifts([shift('b', 'Bola', 'closed', -500, 20), shift('a', 'Ada', 'open', null, 10), shift('c', 'Chi', 'forced', 200, 30)]);
    expect(day.shifts.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    expect(day).toMatchObject({ open: 1, closed: 2, expected: 200000, counted: 199700, variance: -300 });
  });

  it('tallies each person over and short beyond the tolerance, most short first', () => {
    const rows = cashVarianceByPerson(
      [shift('1', 'Ada', 'closed', 600, 1), shift('2', 'Ada', 'closed', -100, 2), shift('3', null, 'closed', -2000, 3), shift('4', 'Bola', 'open', null, 4)],
      500,
    );
    expect(rows).toEqual([
      { name: 'Not recorded', shifts: 1, over: 0, short: 1, variance: -2000 },
      { name: 'Ada', shifts: 2, over: 1, short: 0, variance: 500 },
    ]);
  });
});

describe.each(['Africa/Lagos', 'Europe/London'])('in %s', (tz) => {
  pinZone(tz);

  it('a shift opened at 23:00 is stale at 05:00 the next day but not at 04:00', () => {
    const opened = new Date(2026, 2, 9, 23, 0).getTime();
    const own = { status: 'open', openedBy: { id: 'u1', name: 'Ada' }, openedAt: iso(opened), openedAtMs: opened } as const;
    const settings = { requireShift: true, sharedTills: false };
    expect(shiftPrompt({ id: 'u1' }, own, settings, new Date(2026, 2, 10, 4, 0).getTime())).toBe('none');
    expect(shiftPrompt({ id: 'u1' }, own, settings, new Date(2026, 2, 10, 5, 0).getTime())).toBe('stale');
    expect(shiftPrompt({ id: 'u2' }, own, settings, opened)).toBe('other');
    expect(shiftPrompt({ id: 'u2' }, own, { requireShift: true, sharedTills: true }, opened)).toBe('none');
    expect(shiftPrompt({ id: 'u2' }, null, settings, opened)).toBe('start');
    expect(shiftPrompt(null, own, settings, opened)).toBe('none');
  });

  it('writes local clock times by hand', () => {
    const t = new Date(2026, 0, 5, 14, 5).getTime();
    expect(clockTime(t)).toBe('2:05 pm');
    expect(clockTime(new Date(2026, 0, 5, 0, 7).getTime())).toBe('12:07 am');
    expect(shiftTimeText(iso(t))).toBe('5 Jan 2026, 14:05');
    expect(shiftTimeText('not a time')).toBe('');
    expect(shiftTimeText(null)).toBe('');
  });

  it('names days relative to now in calendar days', () => {
    const now = new Date(2026, 2, 30, 9, 0).getTime(); // the day after the clocks go forward in London
    expect(relativeDay(new Date(2026, 2, 30, 0, 30).getTime(), now)).toBe('today');
    expect(relativeDay(new Date(2026, 2, 29, 23, 59).getTime(), now)).toBe('yesterday');
    expect(relativeDay(new Date(2026, 2, 26, 12, 0).getTime(), now)).toBe('Thursday');
    expect(relativeDay(new Date(2026, 2, 23, 12, 0).getTime(), now)).toBe('23 Mar');
    expect(relativeDay(new Date(2025, 11, 31, 12, 0).getTime(), now)).toBe('31 Dec 2025');
  });

  it('report periods follow the list rules on the days the edge cases name', () => {
    const now = new Date(2026, 4, 31, 15, 0).getTime(); // 31 May
    const three = reportPeriod('last_3_months', now, localZone) as Period;
    expect(new Date(three.from)).toEqual(new Date(2026, 1, 28));
    const monday = new Date(2026, 11, 7, 10, 0).getTime();
    const week = reportPeriod('this_week', monday, localZone) as Period;
    expect(daysInPeriod(week, localZone)).toBe(1);
    const swapped = reportPeriod('custom', now, localZone, '2026-12-07', '2026-12-01') as Period;
    expect(periodText(swapped, localZone)).toBe('1 Dec to 7 Dec 2026');
    expect(listPeriod('custom', now, '2026-12-07', '2026-12-01')).toBeNull();
  });

  it('compares a running period with the same elapsed part of the one before', () => {
    const now = new Date(2026, 11, 9, 15, 0).getTime(); // Wednesday 9 December 2026
    const week = listPeriod('week', now) as Period;
    expect([week.from, week.to]).toEqual([new Date(2026, 11, 7).getTime(), new Date(2026, 11, 14).getTime()]);
    expect(previousPeriod('week', week, now)).toEqual({
      range: { from: new Date(2026, 10, 30).getTime(), to: new Date(2026, 11, 2, 15, 0).getTime() },
      label: 'last week',
    });
    const month = listPeriod('month', new Date(2026, 11, 10, 15).getTime()) as Period;
    expect(previousPeriod('month', month, new Date(2026, 11, 10, 15).getTime()).range).toEqual({
      from: new Date(2026, 10, 1).getTime(),
      to: new Date(2026, 10, 10, 15).getTime(),
    });
    const seven = listPeriod('custom', now, '2026-11-01', '2026-11-07') as Period;
    expect(previousPeriod('custom', seven, now)).toEqual({
      range: { from: new Date(2026, 9, 25).getTime(), to: seven.from },
      label: 'the previous 7 days',
    });
    const one = listPeriod('custom', now, '2026-11-01', '2026-11-01') as Period;
    expect(previousPeriod('custom', one, now).label).toBe('the day before');
  });

  it('period texts', () => {
    const z = localZone;
    expect(periodText(reportPeriod('custom', 0, z, '2026-01-05', '2026-01-05') as Period, z)).toBe('5 Jan 2026');
    expect(periodText(reportPeriod('custom', 0, z, '2026-12-29', '2027-01-04') as Period, z)).toBe('29 Dec 2026 to 4 Jan 2027');
  });
});

describe('a zone whose offset changes (Europe/London)', () => {
  pinZone('Europe/London');

  it.each([
    // the clocks go forward at 01:00 UTC on 29 March 2026 and back at 01:00 UTC on 25 October
    [2026, 3, 29, '2026-03-29T00:00:00.000Z'],
    [2026, 3, 30, '2026-03-29T23:00:00.000Z'],
    [2026, 10, 25, '2026-10-24T23:00:00.000Z'],
    [2026, 10, 26, '2026-10-26T00:00:00.000Z'],
    [2026, 4, 0, '2026-03-30T23:00:00.000Z'], // date 0 is the last day of the month before
    [2026, 13, 1, '2027-01-01T00:00:00.000Z'],
  ])('local midnight of %i-%i-%i is %s', (y, m, d, want) => {
    expect(iso(zonedMidnight(y, m, d, localZone))).toBe(want);
  });

  it('a fixed zone and the computer zone read the same instant differently in summer', () => {
    const t = at('2026-06-30T23:30:00Z');
    expect(zonedParts(t, 0).day).toBe('2026-06-30');
    expect(zonedParts(t, localZone)).toMatchObject({ day: '2026-07-01', hour: 0, minute: 30, weekday: 3 });
    expect(iso(startOfZonedDay(t, localZone))).toBe('2026-06-30T23:00:00.000Z');
  });

  it('counts the 23- and 25-hour days as one day each', () => {
    const spring = reportPeriod('custom', 0, localZone, '2026-03-28', '2026-03-30') as Period;
    expect(iso(spring.to)).toBe('2026-03-30T23:00:00.000Z');
    expect(daysInPeriod(spring, localZone)).toBe(3);
    const autumn = reportPeriod('custom', 0, localZone, '2026-10-25', '2026-10-25') as Period;
    expect(autumn.to - autumn.from).toBe(25 * 3600_000);
    expect(daysInPeriod(autumn, localZone)).toBe(1);
  });
});

describe('the sales of a shift handed back on it', () => {
  const sales = [
    { id: 'a', data: { total: 750_000 } },
    { id: 'b', data: { total: 120_000 } },
    { id: 'c', data: { total: 50_000 } },
    { id: 'd', data: {} },
  ];
  it.each([
    ['nothing handed back', [], [], '4 on this shift'],
    ['one handed back in full', [{ saleId: 'a', total: 750_000 }], ['a'], '3 on this shift · 1 handed back'],
    ['one in two parts that make the whole', [{ saleId: 'b', total: 20_000 }, { saleId: 'b', total: 100_000 }], ['b'], '3 on this shift · 1 handed back'],
    ['one in part only', [{ saleId: 'c', total: 49_999 }], [], '4 on this shift'],
    ['a return of a sale of another shift', [{ saleId: 'z', total: 10_000 }], [], '4 on this shift'],
  ])('%s', (_what, returns, undone, heading) => {
    const got = handedBackOnShift(sales, returns);
    expect([...got].sort()).toEqual(undone);
    expect(shiftSalesHeading(sales.length, got.size)).toBe(heading);
  });
});
