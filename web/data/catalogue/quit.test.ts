import { afterEach, describe, expect, it } from 'vitest';
import { hasExternalCloseHandler, mayQuit, setExternalCloseHandler, setQuitAsker } from './quit';

afterEach(() => {
  setQuitAsker(null);
  setExternalCloseHandler(false);
});

describe('mayQuit', () => {
  it.each<[string, (() => boolean | Promise<boolean>) | null, boolean]>([
    ['nobody asks', null, true],
    ['the cashier stays', async () => false, false],
    ['the cashier quits', () => true, true],
    ['the question fails', () => Promise.reject(new Error('dialog gone')), true],
    ['the question throws', () => {
      throw new Error('broken');
    }, true],
  ])('%s', async (_, fn, want) => {
    setQuitAsker(fn);
    expect(await mayQuit()).toBe(want);
  });

  it('asks once for callers that come while the answer is pending, and again afterwards', async () => {
    let asked = 0;
    let answer: (v: boolean) => void = () => undefined;
    setQuitAsker(() => {
      asked += 1;
      return new Promise<boolean>((resolve) => (answer = resolve));
    });
    const first = mayQuit();
    const second = mayQuit();
    answer(false);
    expect(await Promise.all([first, second])).toEqual([false, false]);
    expect(asked).toBe(1);

    const third = mayQuit();
    answer(true);
    expect(await third).toBe(true);
    expect(asked).toBe(2);
  });
});

describe('external close handler mark', () => {
  it('is off until the store provider installs its listener', () => {
    expect(hasExternalCloseHandler()).toBe(false);
    setExternalCloseHandler(true);
    expect(hasExternalCloseHandler()).toBe(true);
    setExternalCloseHandler(false);
    expect(hasExternalCloseHandler()).toBe(false);
  });
});
