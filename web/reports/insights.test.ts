import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  catalogSnapshot,
  hoursReport,
  localZone,
  paymentsReport,
  productRows,
  profitReport,
  reportPeriod,
  reportView,
  summaryReport,
  type Period,
  type ReportData,
  type ShiftRecord,
  type TrendPoint,
} from '../data/reports';
import { sale, shiftRecord } from '../data/reports/fixture.test-support';
import {
  attentionItems,
  compactNaira,
  historyNote,
  historyStart,
  moveOf,
  moveString,
  moveText,
  possessive,
  salesPatternText,
  countWords,
  historyCoverageNote,
  trendTicks,
} from './insights';

let before: string | undefined;
beforeAll(() => {
  before = process.env.TZ;
  process.env.TZ = 'Africa/Lagos';
});
afterAll(() => {
  process.env.TZ = before;
});

describe('small words', () => {
  it.each([
    [compactNaira(150_000_000), '₦1.5m'],
    [compactNaira(100_000_000), '₦1m'],
    [compactNaira(1_200_000_000), '₦12m'],
    [compactNaira(4_800_000), '₦48k'],
    [compactNaira(99_950), '₦999.50'],
    [possessive('Ada'), 'Ada\u2019s'],
    [possessive('James'), 'James\u2019'],
    [countWords(1204, 'sale'), '1,204 sales'],
    [countWords(1, 'sale'), '1 sale'],
    // Units sold by weight are counted as sold, as the day's file and printout write them.
    [countWords(43.5, 'item'), '43.5 items'],
    [countWords(1234.25, 'item'), '1,234.25 items'],
    [moveString(moveText(moveOf(4_480_000, 4_000_000), 'last week', true)), '↑ 12% on last week (₦40,000)'],
    [moveString(moveText(moveOf(30, 40), 'last month', false)), '↓ 25% on last month'],
    [moveString(moveText(moveOf(5, 5), 'last month', false)), 'No change on last month'],
    [moveString(moveText(moveOf(5, 0), 'last month', false)), ''],
    [moveString(moveText(moveOf(5, 4), null, false)), ''],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });
});

describe('the attention list', () => {
  const now = Date.parse('2026-12-09T15:00:00+01:00');
  const period = reportPeriod('this_week', now, localZone) as Period;
  const catalog = catalogSnapshot(
    [
      { id: 'a', data: { name: 'Rice', quantity_in_stock: 5, cost_price: 100 } },
      { id: 'b', data: { name: 'Beans', quantity_in_stock: 0, cost_price: 100 } },
      { id: 'idle1', data: { name: 'Lamp', quantity_in_stock: 2, cost_price: 50_000 } },
      { id: 'idle2', data: { name: 'Fan', quantity_in_stock: 1, cost_price: 90_000 } },
    ],
    [],
  );
  const sales = [
    sale({ id: '1', at: '2026-12-08T10:00:00+01:00', lines: [{ item: 'a', qty: 1, sub: 90_000 }] }),
    sale({ id: '2', at: '2026-12-08T11:00:00+01:00', lines: [{ item: 'b', qty: 1, sub: 50_000 }] }),
    sale({ id: '3', at: '2026-12-08T12:00:00+01:00', lines: [{ item: null, name: 'Gift', qty: 1, sub: 7_000 }], method: 'transfer', unverified: true }),
  ];
  const view = reportView(sales, period);
  const data = { catalog, view } as unknown as ReportData;
  const shifts: ShiftRecord[] = [
    shiftRecord({ id: 's1', openedBy: { id: 'j', name: 'James' }, variance: -1_000 }),
    shiftRecord({ id: 's2', openedBy: { id: 'j', name: 'James' }, variance: -500 }),
    shiftRecord({ id: 's3', openedBy: null, status: 'open', openedAtMs: Date.parse('2026-12-07T09:00:00+01:00') }),
  ];

  it('lists the problems in a fixed order with their own words', () => {
    const profit = profitReport(view, catalog);
    const items = attentionItems(data, paymentsReport(view), profit, productRows(view, catalog), shifts, localZone, now);
    expect(items.map((i) => [i.key, i.title, i.reason, i.amount])).toEqual([
      ['unconfirmed', '1 bank transfer isn\u2019t confirmed', 'Check your bank before you count it', 7_000],
      ['short:James', 'James\u2019 drawer was short 2 times', 'Across 2 ended shifts', -1_500],
      ['out:b', 'Beans has run out', 'Your 2nd best seller. It brought in this much in this period', 50_000],
      ['open:s3', 'A shift from Monday is still open', 'Its cash isn\u2019t counted until it\u2019s ended', null],
      ['slow', '2 products in stock didn\u2019t sell', 'Money tied up, at cost. Lamp and Fan hold the most', 190_000],
      ['nocost', 'Sales left out of your profit', '1 product has no cost price, so its profit can\u2019t be worked out', 7_000],
    ]);
    expect(items[4].action).toEqual({ label: 'See them', tab: 'products' });
  });
});

describe('the chart sentence', () => {
  const point = (key: string, net: number): TrendPoint => ({ key, endKey: key, count: net > 0 ? 1 : 0, net });
  const noHours = hoursReport(reportView([], { from: 0, to: 1 }), localZone);

  it('a week with a best day, a quiet day and a day without sales', () => {
    const points = [
      point('2026-12-07', 10_000),
      point('2026-12-08', 10_000),
      point('2026-12-09', 4_000),
      point('2026-12-10', 0),
      point('2026-12-11', 10_000),
      point('2026-12-12', 20_000),
      point('2026-12-13', 10_000),
    ];
    expect(salesPatternText({ grain: 'day', points, hours: noHours, days: 7 })).toBe(
      'Saturday was your best day. Wednesday was the quietest and 1 day had no sales.',
    );
  });

  it('weeks are named as a sentence begins', () => {
    const weeks = [point('2026-11-30', 20_000), point('2026-12-07', 50_000), point('2026-12-14', 21_000)];
    expect(salesPatternText({ grain: 'week', points: weeks, hours: noHours, days: 21 })).toMatch(/^The week of 7 Dec was your best week\./);
  });

  it('four weeks where Saturdays sell one and a half times the average day', () => {
    const points: TrendPoint[] = [];
    // 1 Nov 2026 is a Sunday; 28 days, Saturdays at 15,000 and the rest at 9,000 would not reach 1.2
    for (let i = 0; i < 28; i++) {
      const d = new Date(Date.UTC(2026, 10, 1 + i));
      const key = d.toISOString().slice(0, 10);
      points.push(point(key, d.getUTCDay() === 6 ? 30_000 : 17_500));
    }
    // average per point = (4 × 30,000 + 24 × 17,500) / 28 = 19,285.7…; Saturdays 30,000 ≥ 1.2 ×
    const text = salesPatternText({ grain: 'day', points, hours: noHours, days: 28 });
    expect(text).toContain('Saturdays are your strongest');
  });

  it('hours only speak of the busiest window', () => {
    const p = reportPeriod('custom', 0, localZone, '2026-12-01', '2026-12-01') as Period;
    const sales = Array.from({ length: 10 }, (_, i) => sale({ id: `${i}`, at: `2026-12-01T${i < 5 ? '13' : String(i).padStart(2, '0')}:00:00+01:00`, total: 100 }));
    const hours = hoursReport(reportView(sales, p), localZone);
    expect(salesPatternText({ grain: 'hour', points: [], hours, days: 1 })).toBe('Busiest between 11 am and 2 pm.');
    expect(summaryReport(reportView(sales, p), localZone, 0).count).toBe(10);
  });
});

describe("the chart's ticks", () => {
  const series = (grain: 'day' | 'week', first: string, n: number): TrendPoint[] =>
    Array.from({ length: n }, (_, i) => {
      const key = new Date(Date.parse(`${first}T00:00:00Z`) + i * (grain === 'week' ? 7 : 1) * 86_400_000).toISOString().slice(0, 10);
      return { key, endKey: key, count: 1, net: 1 };
    });

  it.each([
    // grain, bars, the ticks named: every bar of a short period, about a dozen of a long one
    ['day', 7, 7],
    ['day', 31, 8],
    ['day', 62, 9],
    ['week', 13, 13],
    ['week', 16, 16],
    ['week', 26, 13],
    ['week', 52, 13],
    ['week', 157, 13],
  ] as const)('%s: %i bars name %i of them, the first among them', (grain, n, named) => {
    const ticks = trendTicks(grain, series(grain, '2025-12-01', n));
    expect(ticks).toHaveLength(n);
    expect(ticks.filter((t) => t.tick !== '')).toHaveLength(named);
    expect(ticks[0].tick).not.toBe('');
    // Every bar keeps its full name for the tooltip, named under it or not.
    expect(ticks.every((t) => t.name !== '')).toBe(true);
  });

  it('names a week by the day it begins', () => {
    expect(trendTicks('week', series('week', '2025-12-01', 52)).slice(0, 5).map((t) => t.tick)).toEqual(['1 Dec', '', '', '', '29 Dec']);
  });
});

describe('the history note', () => {
  const zone = localZone;
  it.each([
    ['offline stores keep everything', 'offline' as const, { days: 90, since: null }, null],
    ['all history kept', 'linked' as const, { days: 0, since: 'all' }, null],
    ['a window of 90 days from the load', 'linked' as const, { days: null, since: null }, Date.parse('2026-12-13T12:00:00Z') - 90 * 86_400_000],
    ['the stored start wins', 'linked' as const, { days: 365, since: '2026-09-05T00:00:00+01:00' }, Date.parse('2026-09-05T00:00:00+01:00')],
  ])('%s', (_, mode, history, want) => {
    expect(historyStart(mode, history, Date.parse('2026-12-13T12:00:00Z'))).toBe(want);
  });

  it('says how much of the period this computer holds', () => {
    const start = Date.parse('2026-09-05T00:00:00+01:00');
    const inside = reportPeriod('custom', 0, zone, '2026-08-01', '2026-10-01') as Period;
    const before = reportPeriod('custom', 0, zone, '2026-08-01', '2026-08-31') as Period;
    const after = reportPeriod('custom', 0, zone, '2026-10-01', '2026-10-31') as Period;
    const h = { days: 90, since: '2026-09-05' };
    expect(historyNote(inside, start, h, zone)).toBe(
      'This computer only keeps 90 days of sales (from 5 Sep 2026). Sales before that are not on this computer, so the figures for this period only cover the days from then on.',
    );
    expect(historyNote(before, start, h, zone)).toBe('This computer only keeps 90 days of sales (from 5 Sep 2026), so there are no sales on it for this period.');
    expect(historyNote(after, start, h, zone)).toBeNull();
  });
});

describe('the sales list history note', () => {
  const now = Date.parse('2026-12-10T15:00:00Z');
  const day = 86_400_000;
  const lastMonth = { from: Date.parse('2026-11-01T00:00:00Z'), to: Date.parse('2026-12-01T00:00:00Z') };
  const before = { from: Date.parse('2026-10-01T00:00:00Z'), to: Date.parse('2026-11-01T00:00:00Z') };
  it.each([
    ['an offline store never synced', { oldest: null, historyDays: 90, synced: false }, lastMonth, before, null, true],
    ['all history kept', { oldest: '2025-01-01T00:00:00Z', historyDays: 0, synced: true }, { from: now - 400 * day, to: now }, null, null, true],
    ['a 60-day window cuts into last month', { oldest: '2026-10-15T00:00:00Z', historyDays: 60, synced: true }, { from: now - 70 * day, to: now }, null, 'This computer keeps 60 days of sales, and this period starts before that, so these numbers are incomplete. You can keep more in Preferences.', false],
    ['only the period before is cut', { oldest: null, historyDays: 60, synced: true }, lastMonth, { from: now - 70 * day, to: lastMonth.from }, 'The period before this one goes back further than the 60 days of sales kept on this computer, so it is not compared.', false],
    ['sales kept from before the window', { oldest: '2026-01-01T00:00:00Z', historyDays: 90, synced: true }, lastMonth, before, null, true],
  ])('%s', (_, coverage, period, previous, note, compare) => {
    expect(historyCoverageNote(period, previous, coverage, now)).toEqual({ note, compare });
  });
});
