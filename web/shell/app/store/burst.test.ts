import { afterEach, expect, it, vi } from 'vitest';
import { burstInvalidator } from './burst';

afterEach(() => vi.useRealTimers());

it('tells the cache once per burst, 120 ms after its first notice, each key once', () => {
  vi.useFakeTimers();
  const told: string[][] = [];
  const b = burstInvalidator((key) => told.push(key));
  b.notice({ collections: ['sales'] });
  vi.advanceTimersByTime(100);
  b.notice({ collections: ['inventory_items', 'sales'] });
  expect(told).toEqual([]);
  vi.advanceTimersByTime(20);
  expect(told).toEqual([['sales'], ['shifts'], ['inventory']]);
  b.notice({ collections: ['customers'] });
  vi.advanceTimersByTime(120);
  expect(told.slice(3)).toEqual([['customers']]);
});

it('forgets a pending burst when the store closes', () => {
  vi.useFakeTimers();
  const told: string[][] = [];
  const b = burstInvalidator((key) => told.push(key));
  b.notice({ collections: ['sales'] });
  b.stop();
  vi.advanceTimersByTime(500);
  expect(told).toEqual([]);
});

it("puts what a write read back in the cache instead of fetching it, unless a later notice made it stale", () => {
  vi.useFakeTimers();
  const told: Array<[string[], unknown[][]]> = [];
  const settled: Array<[unknown[], unknown]> = [];
  const b = burstInvalidator((key, except) => told.push([key, except.map((k) => [...k])]), undefined, (key, data) => settled.push([[...key], data]));
  const till = ['shifts', 'till'];
  b.notice({ collections: ['cash_movements'] });
  b.notice({ collections: ['sales'], fresh: [{ key: till, data: 'after the sale' }] });
  vi.advanceTimersByTime(120);
  expect(settled).toEqual([[till, 'after the sale']]);
  expect(told).toEqual([
    [['shifts'], [till]],
    [['sales'], [till]],
  ]);

  // A change after the read-back, in the same burst: the query is fetched again.
  told.length = 0;
  settled.length = 0;
  b.notice({ collections: ['sales'], fresh: [{ key: till, data: 'after the sale' }] });
  b.notice({ collections: ['shifts'] });
  vi.advanceTimersByTime(120);
  expect(settled).toEqual([]);
  expect(told).toEqual([
    [['sales'], []],
    [['shifts'], []],
  ]);
});
