// The till in the shop's own window (the desktop program under Xvfb, driven through WebKitWebDriver)
// on a store of 10,000 products and 100,000 sales:
// - a scanned code (keys 15 ms apart, then Enter) to its line painted, back to back with the
//   scan before it (whose toast is still moving in), and once per sale at a cashier's pace, the
//   code begun 400 ms after the line before it was painted;
// - the first scan after a completed sale, started as soon as the receipt is painted, when the done
//   panel gives way to the new sale (with the widest gap the page let into the scanner's keys);
// - "Complete sale" on five lines to the sale stored and its receipt painted.
// The baseline, in the same window and run: a line of text put on a bare page and painted.
//
// Run with bench/desktop_till.sh. BENCH_ROUNDS sets the number of sales rung up (default 12);
// VORNA_PROBE_PATH runs another build of the program (to set a build before a change beside it);
// BENCH_STYLE adds a style sheet to the till and WEBKIT_DISABLE_COMPOSITING_MODE=1 has the window
// paint without compositing, to see what a style or the compositor costs here. The "in the
// document" lines tell the page's own work (the program's answer included) from what it then
// takes to style, lay out and paint it.
import { execFileSync } from 'node:child_process';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { desktopReady } from '../web/test/e2e/support/desktop';
import { chargeInPage, checked, inPage, openBenchWindow, productPicker, progress, scanInPage } from './desktop-window';
import { PRODUCTS, SALES, stats } from './screen-store';

const say = progress('desktop till bench');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 12);
const PER_SALE = 5;
const PACE_MS = 400;

if (!desktopReady()) {
  console.log('desktop till bench: the test build of the program, WebKitWebDriver or Xvfb is missing; skipped');
} else {
  const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load/, 'load');
  const loadBefore = load();
  const win = await openBenchWindow(say);
  afterAll(() => win.stop());
  const { d } = win;

  const nextProduct = productPicker();
  const scans: number[] = [];
  const paced: number[] = [];
  const firsts: number[] = [];
  const firstGaps: number[] = [];
  const charges: number[] = [];
  // How much of each was spent before the change reached the page's document (the lookup or the
  // write, and drawing it up), the rest being style, layout and paint.
  const scanDom: number[] = [];
  const pacedDom: number[] = [];
  const firstDom: number[] = [];
  const chargeDom: number[] = [];
  let missed = 0;
  const scan = async (p: { barcode: string; name: string }) => {
    for (let tries = 1; ; tries++) {
      const r = await inPage<{ took: number; dom: number; gap: number } | { failed: string }>(d, scanInPage, p.barcode, p.name);
      if (!('failed' in r)) return r;
      // A burst the busy page stretched past a scanner's gap reads as typing: counted, scanned again.
      missed += 1;
      if (tries === 5) return checked(r);
    }
  };
  const salesBefore = await storedSales(d);
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < PER_SALE; i++) {
      // The hand that reaches for the next item takes a moment: by then the last toast has settled.
      const atPace = i === PER_SALE - 1;
      if (atPace) await new Promise((r) => setTimeout(r, PACE_MS));
      const r = await scan(nextProduct());
      if (atPace) {
        paced.push(r.took);
        pacedDom.push(r.dom);
      } else if (i > 0) {
        scans.push(r.took);
        scanDom.push(r.dom);
      } else if (round > 0) {
        firsts.push(r.took);
        firstDom.push(r.dom);
        firstGaps.push(r.gap);
      }
    }
    const c = checked(await inPage<{ took: number; dom: number } | { failed: string }>(d, chargeInPage));
    charges.push(c.took);
    chargeDom.push(c.dom);
    say(`sale ${round + 1} of ${ROUNDS}`);
  }
  const added = (await storedSales(d)) - salesBefore;
  if (added !== ROUNDS) throw new Error(`Expected ${ROUNDS} new sales, found ${added}`);


  console.log(
    [
      `till in the desktop window on a store of ${PRODUCTS} products and ${SALES} sales (${process.env.VORNA_PROBE_PATH ?? 'this build'}):`,
      `  baseline, a line painted on a bare page:   ${stats(win.bare)}`,
      `  scanned code to its line painted:          ${stats(scans)}${missed ? ` (${missed} bursts read as typing, scanned again)` : ''}`,
      `    of which to the line in the document:    ${stats(scanDom)}`,
      `  scanned at a cashier's pace (${PACE_MS} ms after): ${stats(paced)}`,
      `    of which to the line in the document:    ${stats(pacedDom)}`,
      `  first scan after a sale to its line:       ${stats(firsts)}`,
      `    of which to the line in the document:    ${stats(firstDom)}`,
      `  widest gap in that burst's 15 ms keys:     ${stats(firstGaps)}`,
      `  "Complete sale" (5 lines) to the receipt:  ${stats(charges)}`,
      `    of which to the receipt in the document: ${stats(chargeDom)}`,
      `  before: ${loadBefore}`,
      `  after:  ${load()}`,
    ].join('\n'),
  );
}

async function storedSales(d: import('../web/test/e2e/support/desktop').Driver): Promise<number> {
  const r = await d.invoke<{ ok: { n: number }[] }>('db_all', { sql: "SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'", params: [] });
  return r.ok[0].n;
}

describe('desktop till', () => {
  // Vitest's bench runner wants a bench; the figures above are the bench's output.
  bench('nothing', () => undefined, { iterations: 1, time: 0 });
});
