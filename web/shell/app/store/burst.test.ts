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
