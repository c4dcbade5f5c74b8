import { renderToStaticMarkup } from 'react-dom/server';
import type { BarShapeProps } from 'recharts';
import { describe, expect, it } from 'vitest';
import { BarShape, labelPlace } from './charts';

// The corners a bar's outline passes through, from its path's relative moves.
function vertices(d: string): [number, number][] {
  const out: [number, number][] = [];
  let x = 0;
  let y = 0;
  for (const [, cmd, args] of d.matchAll(/([MhvaZ])([^MhvaZ]*)/g)) {
    const n = args.split(/[ ,]+/).filter(Boolean).map(Number);
    if (cmd === 'M') [x, y] = n;
    else if (cmd === 'h') x += n[0];
    else if (cmd === 'v') y += n[0];
    else if (cmd === 'a') {
      x += n[5];
      y += n[6];
    } else continue;
    out.push([x, y]);
  }
  return out;
}

function drawn(x: number, y: number, width: number, height: number, key = 'a', highlight: string | null = null) {
  const html = renderToStaticMarkup(<BarShape {...({ x, y, width, height, payload: { key } } as unknown as BarShapeProps)} highlight={highlight} />);
  const d = /d="([^"]*)"/.exec(html)?.[1] ?? null;
  const fill = /fill="([^"]*)"/.exec(html)?.[1] ?? null;
  return { html, d, fill };
}

describe("a bar of the sales charts", () => {
  it.each([
    // x, y, width, height: what the chart hands over; the bar spans y..y+height, upwards when positive
    { what: 'a tall bar', bar: [10, 20, 14, 80], box: [10, 20, 24, 100], far: 'top' },
    { what: 'a bar shorter than its corners', bar: [0, 98, 22, 2], box: [0, 98, 22, 100], far: 'top' },
    { what: 'a bar narrower than its corners', bar: [5, 40, 4, 60], box: [5, 40, 9, 100], far: 'top' },
    { what: 'a week of more money handed back than taken', bar: [30, 100, 14, -25], box: [30, 75, 44, 100], far: 'bottom' },
  ])('$what fills its box and rounds only its far end', ({ bar: [x, y, w, h], box: [left, top, right, bottom], far }) => {
    const { d } = drawn(x, y, w, h);
    expect(d).not.toBeNull();
    const points = vertices(d!);
    const xs = points.map((p) => p[0]);
    const ys = points.map((p) => p[1]);
    for (const [got, want] of [[Math.min(...xs), left], [Math.max(...xs), right], [Math.min(...ys), top], [Math.max(...ys), bottom]]) expect(got).toBeCloseTo(want, 9);
    const has = (px: number, py: number) => points.some(([a, b]) => Math.abs(a - px) < 1e-9 && Math.abs(b - py) < 1e-9);
    // The end at the axis keeps its square corners; the far end's are cut round.
    const [axisY, farY] = far === 'top' ? [bottom, top] : [top, bottom];
    expect(has(left, axisY) && has(right, axisY)).toBe(true);
    expect(has(left, farY) || has(right, farY)).toBe(false);
  });

  it.each([
    ['nothing sold', 10, 50, 14, 0],
    ['no room for the bar', 10, 20, 0, 30],
  ])('draws nothing for %s', (_what, x, y, w, h) => {
    expect(drawn(x, y, w, h).html).toBe('');
  });

  it('marks the bar it is asked to and no other', () => {
    expect(drawn(0, 0, 10, 10, 'Today', 'Today').fill).toBe('#51C17E');
    expect(drawn(0, 0, 10, 10, 'Mon', 'Today').fill).toBe('#EDEBE4');
    expect(drawn(0, 0, 10, 10, 'Mon', null).fill).toBe('#EDEBE4');
  });
});

describe('the figure over the best bar', () => {
  const chart = { x: 0, width: 900 };
  it.each([
    // bar's x and width, where its figure is set and from which side
    ['the first bar', 0, 10, { x: 0, anchor: 'start' }],
    ['a bar in the middle', 450, 10, { x: 455, anchor: 'middle' }],
    ['the last bar', 890, 10, { x: 900, anchor: 'end' }],
    ['a wide first bar', 0, 60, { x: 30, anchor: 'middle' }],
  ] as const)('over %s stays inside the chart', (_what, x, width, place) => {
    expect(labelPlace(x, width, chart)).toEqual(place);
  });

  it('names the first and last bars from the edges of the chart, the rest under their middles', () => {
    expect([10, 450, 895].map((x) => labelPlace(x, 0, chart, true))).toEqual([
      { x: 0, anchor: 'start' },
      { x: 450, anchor: 'middle' },
      { x: 900, anchor: 'end' },
    ]);
  });

  it('is centred over its bar when the chart gives no bounds', () => {
    expect(labelPlace(0, 10)).toEqual({ x: 5, anchor: 'middle' });
  });
});
