// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fresh, KEEP_MS } from './common';

const at = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).getTime();

describe('what the money pages show offline', () => {
  it('keeps a read for twelve hours and no longer', () => {
    const now = at(2026, 12, 14, 12, 0);
    expect(fresh({ data: 1, dataUpdatedAt: now - KEEP_MS }, now)).toBe(1);
    expect(fresh({ data: 1, dataUpdatedAt: now - KEEP_MS - 1 }, now)).toBeUndefined();
    expect(fresh({ data: undefined, dataUpdatedAt: now }, now)).toBeUndefined();
  });
});
