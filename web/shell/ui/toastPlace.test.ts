import { describe, expect, it } from 'vitest';
import { placeToasts, type Box, type ToastPlace } from './toastPlace';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const small = { width: 1024, height: 768 };
const three = { width: 400, height: 170 };
// A dialog as the kit centres it: `width` wide, `height` high.
const dialog = (view: { width: number; height: number }, width: number, height: number) =>
  box((view.width - width) / 2, (view.height - height) / 2, (view.width + width) / 2, (view.height + height) / 2);

describe('placeToasts', () => {
  it.each<[string, { width: number; height: number }, Box[], ToastPlace | null]>([
    ['an empty corner', small, [], { top: 16, right: 16, width: 400 }],
    ["a page header's buttons: below them", small, [box(800, 24, 992, 64)], { top: 72, right: 16, width: 400 }],
    ['a marked box off to the left changes nothing', small, [box(100, 16, 300, 60)], { top: 16, right: 16, width: 400 }],
    ['a zero-size (hidden) box changes nothing', small, [box(900, 20, 900, 20)], { top: 16, right: 16, width: 400 }],
    ['a narrow window: the window less 2rem', { width: 360, height: 640 }, [], { top: 16, right: 16, width: 328 }],
    // A tall dialog leaves only the strips at its sides: the stack narrows into the right one.
    ['a 480 dialog at 1024: narrowed beside it', small, [dialog(small, 480, 700)], { top: 16, right: 16, width: 248 }],
    ['a 480 dialog at 1920: the corner is clear', { width: 1920, height: 1080 }, [dialog({ width: 1920, height: 1080 }, 480, 1000)], { top: 16, right: 16, width: 400 }],
    ['a side panel down the right: beside it at full width', { width: 1366, height: 768 }, [box(886, 0, 1366, 768)], { top: 16, right: 488, width: 400 }],
    ['a 720 dialog at 1024: no room anywhere, so wait', small, [dialog(small, 720, 700)], null],
    // A short dialog leaves room above it: the corner at full width before any narrowing.
    ['a short wide dialog: above it', small, [dialog(small, 720, 200)], { top: 16, right: 16, width: 400 }],
    ['a wide dialog with room only under it', small, [box(152, 40, 872, 500)], { top: 508, right: 16, width: 400 }],
    ['a column of buttons down the right: beside it, at the top', small, [box(900, 0, 1024, 768)], { top: 16, right: 132, width: 400 }],
  ])('%s', (_, view, clear, place) => {
    expect(placeToasts(view, three, clear)).toEqual(place);
  });

  it('gives no spot rather than leave the window when a wall covers it', () => {
    expect(placeToasts(small, three, [box(0, 0, 1024, 768)])).toBeNull();
  });

  it('never lands on any box when it finds a spot, at any width it picks', () => {
    const cases: Box[][] = [
      [box(830, 10, 1008, 50), box(700, 60, 1008, 300), box(300, 0, 600, 40)],
      [dialog(small, 520, 600), box(880, 20, 1000, 200)],
      [box(600, 0, 1024, 400), box(0, 500, 1024, 768)],
    ];
    for (const clear of cases) {
      const at = placeToasts(small, three, clear);
      expect(at).not.toBeNull();
      const { top, right, width } = at!;
      const height = (three.height * three.width) / Math.min(width, three.width);
      const stack = box(small.width - right - width, top, small.width - right, top + height);
      expect(stack.left).toBeGreaterThanOrEqual(16);
      for (const b of clear) {
        const apart = stack.right <= b.left || b.right <= stack.left || stack.bottom <= b.top || b.bottom <= stack.top;
        expect(apart, JSON.stringify({ at, b })).toBe(true);
      }
    }
  });
});
