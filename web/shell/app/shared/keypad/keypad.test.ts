import { describe, expect, it } from 'vitest';
import { keypadStart, keypadValue, pressKey, scannedCode, type KeypadKey } from './reducer';

const type = (keys: KeypadKey[], max = 5, pin = false) => keys.reduce((e, k) => pressKey(e, k, max, pin), keypadStart());

describe('number keypad', () => {
  it.each<[string, KeypadKey[], number, boolean, string]>([
    ['six digits into five keep the first five', ['1', '2', '3', '4', '5', '6'], 5, false, '12345'],
    ['0 then 5 is 5', ['0', '5'], 5, false, '5'],
    ['0 then 5 in PIN mode is 05', ['0', '5'], 8, true, '05'],
    ['back on a fresh keypad empties', ['back'], 5, false, ''],
    ['back removes the last digit', ['1', '2', 'back'], 5, false, '1'],
    ['clear empties', ['1', '2', 'clear'], 5, false, ''],
    ['00 that would overflow is ignored', ['1', '2', '3', '4', '00'], 5, false, '1234'],
  ])('%s', (_n, keys, max, pin, want) => {
    expect(type(keys, max, pin).text).toBe(want);
  });

  it('shows the start value until the first key replaces it', () => {
    expect(keypadValue(keypadStart(), 5000)).toBe(5000);
    expect(keypadValue(type(['7']), 5000)).toBe(7);
    expect(keypadValue(type(['clear']), 5000)).toBe(0);
  });

  it('hands a scanned code over instead of a quantity', () => {
    expect(scannedCode('5012345678900', 5)).toBe('5012345678900');
    expect(scannedCode('12', 5)).toBeNull();
    expect(scannedCode('AB', 5)).toBe('AB');
  });
});
