import { describe, expect, it } from 'vitest';
import { clearCrashRecord, countCrash, CRASH_KEY, crashDetails, readCrashRecord, routeWithoutQuery, type StorageLike } from './crashLog';

function memory(initial?: string): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(CRASH_KEY, initial);
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const MIN = 60_000;

describe('counting crashes', () => {
  it.each([
    ['4 minutes apart is a repeat', 4 * MIN, 2],
    ['exactly 5 minutes apart is a repeat', 5 * MIN, 2],
    ['6 minutes apart starts again', 6 * MIN, 1],
  ])('%s', (_name, gap, expected) => {
    const s = memory();
    expect(countCrash(s, 1_000_000)).toBe(1);
    expect(countCrash(s, 1_000_000 + gap)).toBe(expected);
    expect(JSON.parse(s.data.get(CRASH_KEY)!)).toEqual({ count: expected, at: 1_000_000 + gap });
  });

  it.each([['not json'], ['{"count":"2","at":5}'], ['{"count":2}'], ['null'], ['[1,2]']])(
    'treats a stored %s as no record',
    (stored) => {
      const s = memory(stored);
      expect(readCrashRecord(s)).toBeNull();
      expect(countCrash(s, 10)).toBe(1);
    },
  );

  it('never fails when storage refuses, and counts every crash as the first', () => {
    const refusing: StorageLike = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    expect(countCrash(refusing, 1)).toBe(1);
    expect(countCrash(refusing, 2)).toBe(1);
    expect(() => clearCrashRecord(refusing)).not.toThrow();
    expect(countCrash(null, 3)).toBe(1);
  });

  it('a healthy guard clears the record, so the next crash is a first one', () => {
    const s = memory();
    countCrash(s, 0);
    clearCrashRecord(s);
    expect(countCrash(s, 30_000)).toBe(1);
  });
});

describe('crash details', () => {
  it('keeps the name, route with its query, the UTC time and at most six stack lines', () => {
    const e = new TypeError('x is undefined');
    e.stack = ['TypeError: x is undefined', ...Array.from({ length: 8 }, (_, i) => `    at f${i} (app.js:${i}:1)`), 'g@app.js:1:1'].join('\n');
    const text = crashDetails(e, '/inventory?tab=2', Date.UTC(2026, 10, 25, 13, 5));
    expect(text.split('\n')).toEqual([
      'TypeError: x is undefined',
      'Screen: /inventory?tab=2',
      'Time: 2026-11-25T13:05:00.000Z',
      '',
      ...Array.from({ length: 6 }, (_, i) => `    at f${i} (app.js:${i}:1)`),
    ]);
  });

  it('an error without a stack has its three header lines and an empty line only', () => {
    const e = new Error('boom');
    e.stack = undefined;
    expect(crashDetails(e, '/', 0)).toBe('Error: boom\nScreen: /\nTime: 1970-01-01T00:00:00.000Z\n');
  });

  it('compares routes without their query', () => {
    expect(routeWithoutQuery('/?find=x')).toBe('/');
    expect(routeWithoutQuery('/sales?x=1')).toBe('/sales');
  });
});
