import { describe, expect, it } from 'vitest';
import { groupRow, groupRows, DOWNLOAD_GROUPS, overallFraction, barTarget, timeLeftText, Throttle, Spring, sheenOn } from './progress';

const catalogue = DOWNLOAD_GROUPS[0];
const sales = DOWNLOAD_GROUPS[2];

describe('download group rows', () => {
  it.each([
    ['nothing arrived', {}, false, { state: 'waiting', fraction: 0, indeterminate: false, sub: 'Waiting' }],
    [
      'totals 100 and unknown: running, indeterminate, names the first incomplete',
      { inventory_items: { done: 40, total: 100 }, categories: { done: 3, total: null } },
      false,
      { state: 'running', indeterminate: true, total: null, sub: 'Products, 40 of 100' },
    ],
    [
      'all present with totals: done over total, capped below 1',
      { inventory_items: { done: 1234, total: 1234 }, categories: { done: 5, total: 5 }, discounts: { done: 0, total: 10 } },
      false,
      { state: 'running', indeterminate: false, total: 1249, sub: 'Promotions, 0 of 10' },
    ],
    [
      'all complete',
      { inventory_items: { done: 1234, total: 1234 }, categories: { done: 5, total: 5 }, discounts: { done: 0, total: 0 } },
      false,
      { state: 'done', fraction: 1, sub: '1,234 products ready to sell' },
    ],
    ['ready overrides everything', {}, true, { state: 'done', fraction: 1, sub: 'Ready to sell' }],
    [
      'more arrived than announced',
      { inventory_items: { done: 120, total: 100 } },
      false,
      { state: 'running', indeterminate: true, sub: 'Products, 120 so far' },
    ],
  ])('%s', (_name, progress, ready, want) => {
    expect(groupRow(catalogue, progress, ready)).toMatchObject(want);
  });

  it('counts with en-NG grouping and says one product in the singular', () => {
    const one = groupRow(catalogue, { inventory_items: { done: 1, total: 1 }, categories: { done: 0, total: 0 }, discounts: { done: 0, total: 0 } }, false);
    expect(one.sub).toBe('1 product ready to sell');
    expect(groupRow(sales, { sales: { done: 12000, total: 50000 } }, false).sub).toBe('Recent sales, 12,000 of 50,000');
  });

  it('gives a fraction of complete collections while totals are unknown', () => {
    const row = groupRow(sales, { sales: { done: 10, total: 10 }, orders: { done: 4, total: null } }, false);
    expect(row.fraction).toBeCloseTo(1 / 3);
  });

  it('keeps tax settings out of every group', () => {
    expect(DOWNLOAD_GROUPS.flatMap((g) => g.collections)).not.toContain('tax_config');
    expect(DOWNLOAD_GROUPS.flatMap((g) => g.collections)).toHaveLength(16);
  });
});

describe('overall progress', () => {
  const half = (ms: number) => {
    const rows = groupRows({}, false).map((r) => ({ ...r, state: 'running' as const, fraction: 0.5 }));
    return timeLeftText(rows, ms);
  };
  it('reads the time left only once it can be measured', () => {
    expect(half(60_000)).toBe('About 1 min left');
    expect(half(20_000)).toBe('Less than a minute left');
    expect(half(2_000)).toBeNull();
    const rows = groupRows({ inventory_items: { done: 1, total: null } }, false);
    expect(timeLeftText(rows, 60_000)).toBeNull();
  });

  it('floors the bar while any group is indeterminate', () => {
    const rows = groupRows({ inventory_items: { done: 1, total: null } }, false);
    expect(overallFraction(rows)).toBe(0);
    expect(barTarget(rows)).toBe(0.12);
  });

  it('lets the percentage change at most every 800 ms and settles on the latest', () => {
    const t = new Throttle(800);
    expect(t.next(10, 0).value).toBe(10);
    expect(t.next(20, 100)).toEqual({ value: 10, retryInMs: 700 });
    expect(t.next(30, 500).value).toBe(10);
    expect(t.next(30, 800).value).toBe(30);
    expect(t.next(40, 1000).value).toBe(30);
  });

  it('moves the bar forward smoothly and never back', () => {
    const s = new Spring(0.6);
    const seen: number[] = [];
    for (let i = 0; i < 60; i += 1) seen.push(s.step(0.5, 1 / 60));
    expect(seen[0]).toBeGreaterThan(0);
    expect(seen[0]).toBeLessThan(0.05);
    expect(seen.at(-1)).toBeGreaterThan(0.49);
    expect(seen.every((v, i) => i === 0 || v >= seen[i - 1])).toBe(true);
    expect(s.step(0.2, 1 / 60)).toBe(seen.at(-1));
  });

  it('shows the sheen when progress stalls, never when ready or failed', () => {
    const rows = groupRows({ inventory_items: { done: 1, total: 10 }, categories: { done: 0, total: 1 }, discounts: { done: 0, total: 1 } }, false);
    expect(sheenOn({ rows, ready: false, failed: false, stillForMs: 500 })).toBe(false);
    expect(sheenOn({ rows, ready: false, failed: false, stillForMs: 1200 })).toBe(true);
    expect(sheenOn({ rows, ready: true, failed: false, stillForMs: 5000 })).toBe(false);
    expect(sheenOn({ rows, ready: false, failed: true, stillForMs: 5000 })).toBe(false);
  });
});
