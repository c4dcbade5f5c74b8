import { describe, expect, it, vi } from 'vitest';
import { manualClock } from '../../test/support/fixtures';
import {
  countdown,
  nextLockState,
  passwordProblem,
  passwordStrength,
  pinProblem,
  secretProblem,
  strengthLine,
  suggestUsername,
  usernameProblem,
  waitWords,
  wrongPasswordMessage,
} from './rules';
import { SettingsStore } from '../settings';
import { AttemptLimiter, IdleTimer, markJustSignedIn, settingsLimiterStore, takeJustSignedIn } from './timing';

const TOO_EASY = 'That password is too easy to guess. Choose something else.';

describe('user name, password and PIN rules', () => {
  it.each([
    ['ab', 'The username must have at least 3 characters.'],
    ['  ab  ', 'The username must have at least 3 characters.'],
    ['a'.repeat(41), 'The username must have at most 40 characters.'],
    ['ada lovelace', 'Use only letters, numbers and . _ - @ in the username.'],
    ['adé', 'Use only letters, numbers and . _ - @ in the username.'],
    ['😀a', 'The username must have at least 3 characters.'],
    ['a.b_c-d@e+f', null],
    ['  Ada99 ', null],
  ])('username %j', (name, message) => {
    expect(usernameProblem(name)).toBe(message);
  });

  it.each([
    ['short1!', undefined, 'Use at least 8 characters.'],
    ['x'.repeat(129) + '1', undefined, 'Use at most 128 characters.'],
    ['Password1', undefined, TOO_EASY],
    ['VORNAPOS', undefined, TOO_EASY],
    ['zzzzzzzz', undefined, TOO_EASY],
    ['99999999', undefined, TOO_EASY],
    ['xx-Ada-Shop-2', 'ADA', 'The password should not contain the username.'],
    ['ab1-ab2-ab3', 'ab', null],
    ['abcdefghij', undefined, 'Add a number or a symbol so the password is harder to guess.'],
    ['Mango Tree', undefined, null],
    ['mango4tree', 'ada', null],
  ])('password %j (user %j)', (pw, username, message) => {
    expect(passwordProblem(pw, { username })).toBe(message);
  });

  it.each([
    ['123', 'The PIN must be 4 to 8 digits.'],
    ['123456789', 'The PIN must be 4 to 8 digits.'],
    ['12a4', 'The PIN must be 4 to 8 digits.'],
    ['0000', 'Choose a PIN that is not one digit repeated.'],
    ['3456', 'Choose a PIN that is not a simple run like 7397.'],
    ['8901', 'Choose a PIN that is not a simple run like 7397.'],
    ['6543', 'Choose a PIN that is not a simple run like 7397.'],
    ['676767', 'That PIN is easy to guess. Choose another.'],
    ['2580', 'That PIN is easy to guess. Choose another.'],
    ['1004', 'That PIN is easy to guess. Choose another.'],
    ['7397', null],
    ['48151623', null],
  ])('PIN %j', (pin, message) => {
    expect(pinProblem(pin)).toBe(message);
  });

  it('checks digits as a PIN only where PINs are allowed', () => {
    expect(secretProblem('7397', {}, true)).toBeNull();
    expect(secretProblem('7397', {}, false)).toBe('Use at least 8 characters.');
    expect(secretProblem('mango4tree', {}, true)).toBeNull();
  });

  it('suggests a user name from a person name', () => {
    expect(suggestUsername('  Ada  O. Lovelace! ')).toBe('ada.o.lovelace');
    expect(suggestUsername('--Chidi--')).toBe('chidi');
  });

  it.each([
    ['', 0, '', 'At least 8 characters.'],
    ['Ab1!', 1, 'Weak', 'Add more characters, a number or a symbol.'],
    ['Password1', 1, 'Weak', 'Add more characters, a number or a symbol.'],
    ['mangotree', 1, 'Weak', 'Add more characters, a number or a symbol.'],
    ['mangotree7', 2, 'Fair', 'Add a few more characters or a symbol.'],
    ['Mangotree7', 3, 'Good', 'Good. A longer password is even better.'],
    ['Mango-tree-77', 4, 'Strong', 'Strong password.'],
  ])('strength of %j', (pw, score, label, hint) => {
    expect(passwordStrength(pw)).toEqual({ score, label, hint });
  });

  it.each([
    // [password, line without the save rules, line with them]
    ['Mango-tree-77', 'Strong password.', 'Strong password.'],
    ['Mangotree7', 'Good. A longer password is even better.', 'Good. A longer password is even better.'],
    ['Ada-Obi-ada-2026', 'Strong password.', 'Weak. The password should not contain the username.'],
    ['MangoTreeForest', 'Good. A longer password is even better.', 'Weak. Add a number or a symbol so the password is harder to guess.'],
    ['short', 'Too weak. Use at least 8 characters.', 'Too weak. Use at least 8 characters.'],
    ['', 'At least 8 characters.', 'At least 8 characters.'],
  ])('meter line of %j says what saving will say', (pw, plain, ruled) => {
    expect(strengthLine(passwordStrength(pw))).toBe(plain);
    expect(strengthLine(passwordStrength(pw, { username: 'ada' }))).toBe(ruled);
    const refused = passwordProblem(pw, { username: 'ada' }) !== null;
    expect(passwordStrength(pw, { username: 'ada' }).score <= 1).toBe(refused || pw === '' || passwordStrength(pw).score <= 1);
  });
});

describe('stored lockout arithmetic and wording', () => {
  it('gives four counted tries, then waits that double up to 15 minutes', () => {
    const now = Date.parse('2025-01-01T00:00:00Z');
    let count = 0;
    const seen: [string, number][] = [];
    for (let i = 0; i < 11; i++) {
      const next = nextLockState(count, now);
      count = next.failedCount;
      const wait = next.lockedUntil ? Date.parse(next.lockedUntil) - now : 0;
      seen.push([wrongPasswordMessage(count), wait]);
    }
    expect(seen).toEqual([
      ['Wrong password. 4 tries left before a short wait.', 0],
      ['Wrong password. 3 tries left before a short wait.', 0],
      ['Wrong password. 2 tries left before a short wait.', 0],
      ['Wrong password. 1 try left before a short wait.', 0],
      ['Wrong password. Wait 30 seconds before trying again.', 30_000],
      ['Wrong password. Wait 1 minute before trying again.', 60_000],
      ['Wrong password. Wait 2 minutes before trying again.', 120_000],
      ['Wrong password. Wait 4 minutes before trying again.', 240_000],
      ['Wrong password. Wait 8 minutes before trying again.', 480_000],
      ['Wrong password. Wait 15 minutes before trying again.', 900_000],
      ['Wrong password. Wait 15 minutes before trying again.', 900_000],
    ]);
  });

  it('words waits and countdowns rounding up', () => {
    expect([1, 1000, 1001, 59_000, 59_001, 60_000, 61_000, 3_600_000].map(waitWords)).toEqual([
      '1 second', '1 second', '2 seconds', '59 seconds', '1 minute', '1 minute', '2 minutes', '60 minutes',
    ]);
    expect([0, 65_000, 64_001, 600_000].map(countdown)).toEqual(['0:00', '1:05', '1:05', '10:00']);
  });
});

describe('attempt limiter, idle timer and the just-signed-in flag', () => {
  it('blocks from the fifth failure, doubling up to 10 minutes, and a success clears it', () => {
    const clock = manualClock();
    const limiter = new AttemptLimiter(clock);
    for (let i = 0; i < 4; i++) limiter.recordFailure();
    expect(limiter.waitMs()).toBe(0);
    limiter.recordFailure();
    expect(limiter.waitMs()).toBe(30_000);
    clock.advance(30_000);
    expect(limiter.waitMs()).toBe(0);
    limiter.recordFailure();
    expect(limiter.waitMs()).toBe(60_000);
    for (let i = 0; i < 6; i++) limiter.recordFailure();
    expect(limiter.waitMs()).toBe(600_000);
    limiter.recordSuccess();
    expect(limiter.waitMs()).toBe(0);
    limiter.recordFailure();
    expect(limiter.waitMs()).toBe(0);
  });

  it('keeps its count and wait in the settings file, so a reload or another window gets no fresh tries', async () => {
    const clock = manualClock();
    const file = new Map<string, string>();
    const storage = { getItem: (k: string) => file.get(k) ?? null, setItem: (k: string, v: string) => void file.set(k, v), removeItem: (k: string) => void file.delete(k) };
    const open = async () => {
      const settings = new SettingsStore({ openFile: null, localStorage: storage, secrets: null, insideShell: false, log: () => undefined });
      await settings.load();
      return settings;
    };
    const first = await open();
    const before = new AttemptLimiter(clock, 5, settingsLimiterStore(first, 'shared'));
    for (let i = 0; i < 5; i++) before.recordFailure();
    expect(before.waitMs()).toBe(30_000);
    await first.flush();

    // A reload: a new page reads the file again.
    const second = await open();
    const after = new AttemptLimiter(clock, 5, settingsLimiterStore(second, 'shared'));
    expect(after.waitMs()).toBe(30_000);
    clock.advance(30_000);
    after.recordFailure();
    expect(after.waitMs()).toBe(60_000);
    // Another limiter's slot counts apart.
    expect(new AttemptLimiter(clock, 5, settingsLimiterStore(second, 'own-reset')).waitMs()).toBe(0);
    after.recordSuccess();
    await second.flush();
    expect(new AttemptLimiter(clock, 5, settingsLimiterStore(await open(), 'shared')).failureCount).toBe(0);

    // A wait stored far ahead (the clock set back) never holds longer than the longest wait.
    await second.save({ attempts: { shared: { failures: 9, until: clock.now() + 86_400_000 } } });
    expect(after.waitMs()).toBe(600_000);
  });

  it('fires once after the idle minutes and again only after a touch', () => {
    const clock = manualClock();
    const ticks: (() => void)[] = [];
    const onIdle = vi.fn();
    const timer = new IdleTimer(15, {
      now: clock.now,
      setInterval: (fn) => ticks.push(fn),
      clearInterval: () => ticks.splice(0),
      onIdle,
    });
    timer.start();
    timer.start();
    expect(ticks).toHaveLength(1);
    const run = (minutes: number) => {
      for (let i = 0; i < minutes * 6; i++) {
        clock.advance(10_000);
        ticks.forEach((t) => t());
      }
    };
    run(14);
    expect(onIdle).not.toHaveBeenCalled();
    run(1);
    expect(onIdle).toHaveBeenCalledTimes(1);
    run(30);
    expect(onIdle).toHaveBeenCalledTimes(1);
    timer.touch();
    run(10);
    timer.setMinutes(5);
    ticks.forEach((t) => t());
    expect(onIdle).toHaveBeenCalledTimes(2);
    timer.stop();
    expect(ticks).toHaveLength(0);
  });

  it('hands the just-signed-in flag out once', () => {
    expect(takeJustSignedIn()).toBe(false);
    markJustSignedIn();
    expect(takeJustSignedIn()).toBe(true);
    expect(takeJustSignedIn()).toBe(false);
  });
});
