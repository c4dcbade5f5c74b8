import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { storedTimeMs } from './values';

describe('a stored time read as the store reads it', () => {
  // The computer's clock in Lagos: a time without a zone must not be read in it.
  const before = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Africa/Lagos';
  });
  afterAll(() => {
    process.env.TZ = before;
  });

  it.each([
    ['without a zone, as UTC', '2026-12-15T23:30:00', '2026-12-15T23:30:00.000Z'],
    ['with a space and no seconds', '2026-12-15 23:30', '2026-12-15T23:30:00.000Z'],
    ['with milliseconds and no zone', '2026-12-15T23:30:00.250', '2026-12-15T23:30:00.250Z'],
    ['in UTC', '2026-12-15T23:30:00Z', '2026-12-15T23:30:00.000Z'],
    ['with its own offset', '2026-12-16T00:30:00+01:00', '2026-12-15T23:30:00.000Z'],
    ['a date alone', '2026-12-15', '2026-12-15T00:00:00.000Z'],
  ])('%s', (_what, text, iso) => {
    expect(storedTimeMs(text)).toBe(Date.parse(iso));
  });

  it.each([['not a time', 'yesterday'], ['empty', ''], ['a number', 1_700_000_000_000], ['nothing', null]])('%s reads as no time', (_what, v) => {
    expect(storedTimeMs(v)).toBeNull();
  });
});
