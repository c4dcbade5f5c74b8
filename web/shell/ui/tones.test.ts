import { describe, expect, it } from 'vitest';
import { resolveTone, statusTone, toneColors } from './tones';
import { createToastQueue, toastDuration, type ToastRequest } from './toastQueue';

describe('status tones', () => {
  it.each([
    ['partly returned', 'yellow'],
    ['partly_returned', 'yellow'],
    ['Partly-Returned', 'yellow'],
    ['PARTLY__RETURNED', 'yellow'],
    ['  completed ', 'green'],
    ['in_transit', 'blue'],
    ['payment-pending', 'yellow'],
    ['cancelled', 'red'],
    ['archived', 'grey'],
    ['lost at sea', 'grey'],
    ['', 'grey'],
    [null, 'grey'],
  ])('%j is %s', (word, tone) => {
    expect(statusTone(word)).toBe(tone);
  });

  it('resolves notice tone aliases', () => {
    expect(['neutral', 'ok', 'warn', 'danger', 'bad', 'info', 'other'].map(resolveTone)).toEqual([
      'info',
      'success',
      'warning',
      'error',
      'error',
      'info',
      'other',
    ]);
    expect(toneColors('bad')).toEqual({ bg: '#FDEEEE', border: '#F2C8C8', text: '#A43737' });
  });
});

describe('toasts', () => {
  it.each([
    ['loading', 'Saving…', Infinity],
    ['error', 'x', 10_000],
    ['success', 'Saved.', 4_000],
    ['info', 'a'.repeat(100), 6_000],
    ['info', 'a'.repeat(500), 8_000],
  ] as const)('a %s toast of %j characters stays %d ms', (type, message, ms) => {
    expect(toastDuration(type, message)).toBe(ms);
  });

  function harness() {
    const shown: ToastRequest[] = [];
    const gone = new Map<string, () => void>();
    const queue = createToastQueue({
      show(request, onGone) {
        shown.push(request);
        gone.set(request.id, onGone);
      },
      dismiss() {},
    });
    return { queue, shown, gone };
  }

  it('shows a repeated message once and bumps it each time, alternating the bump', () => {
    const { queue, shown } = harness();
    for (let i = 0; i < 3; i++) queue.show('Could not save.', 'error');
    expect(new Set(shown.map((s) => s.id))).toEqual(new Set(['error:Could not save.']));
    expect(shown.map((s) => s.bump)).toEqual([null, 'a', 'b']);
    expect(queue.visible()).toEqual(['error:Could not save.']);
  });

  it('keeps the same words of another type apart', () => {
    const { queue, shown } = harness();
    queue.show('Done', 'info');
    queue.show('Done', 'success');
    expect(shown.map((s) => [s.id, s.bump])).toEqual([
      ['info:Done', null],
      ['success:Done', null],
    ]);
  });

  it('starts afresh once the toast has gone', () => {
    const { queue, shown, gone } = harness();
    queue.show('Saved.', 'success');
    queue.show('Saved.', 'success');
    gone.get('success:Saved.')!();
    queue.show('Saved.', 'success');
    expect(shown.map((s) => s.bump)).toEqual([null, 'a', null]);
  });

  it('forgets a dismissed toast at once', () => {
    const { queue, shown } = harness();
    const id = queue.show('Saved.', 'success');
    queue.dismiss(id);
    queue.show('Saved.', 'success');
    expect(shown.map((s) => s.bump)).toEqual([null, null]);
  });
});
