import { describe, expect, it } from 'vitest';
import { placeToasts, type Box } from './toastPlace';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const view = { width: 1024, height: 768 };
const three = { width: 400, height: 170 };

describe('placeToasts', () => {
  it.each<[string, Box[], { top: number; right: number }]>([
    ['an empty corner', [], { top: 16, right: 16 }],
    ['a page header\'s buttons: below them', [box(800, 24, 992, 64)], { top: 72, right: 16 }],
    ['a marked box off to the left changes nothing', [box(100, 16, 300, 60)], { top: 16, right: 16 }],
    ['a zero-size (hidden) box changes nothing', [box(900, 20, 900, 20)], { top: 16, right: 16 }],
    // The till: shift buttons at the top, the payment column down the right, the search row at the left.
    [
      'the till: beside the payment column, under the search row',
      [box(830, 10, 1008, 50), box(668, 75, 1008, 752), box(100, 88, 637, 130)],
      { top: 138, right: 364 },
    ],
  ])('%s', (_, clear, place) => {
    expect(placeToasts(view, three, clear)).toEqual(place);
  });

  it('keeps the corner when nothing is free rather than leaving the window', () => {
    const wall = [box(0, 0, 1024, 768)];
    expect(placeToasts(view, three, wall)).toEqual({ top: 16, right: 16 });
  });

  it('never lands on any marked box when a spot exists', () => {
    const clear = [box(830, 10, 1008, 50), box(700, 60, 1008, 300), box(300, 0, 600, 40)];
    const at = placeToasts(view, three, clear);
    const stack = box(view.width - at.right - three.width, at.top, view.width - at.right, at.top + three.height);
    for (const b of clear) {
      const apart = stack.right <= b.left || b.right <= stack.left || stack.bottom <= b.top || b.bottom <= stack.top;
      expect(apart).toBe(true);
    }
  });
});
