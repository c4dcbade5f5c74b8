// A day of one-line sales, to see that the till leaves the program as it found it.
// - In Chromium over the command host: after warming up, the DOM nodes the page keeps that are in
//   no document (detached), its event listeners and its JS heap, each after a forced collection,
//   per sale over the next sales.
// - In the shop's own window (the desktop program under Xvfb): the web process's private memory and
//   PSS (from /proc/<pid>/smaps_rollup), and the sale's "Complete sale" to the finished sale on
//   screen, at 50, 500 and 1,000 sales; the sale time is the median of the 25 sales before each
//   point.
// Both on a store of 10,000 products and 100,000 sales, each sale scanned and completed as a
// cashier does it: in Chromium through the browser's own input, in the window through the X server
// (real key presses into whatever the till has focused, a real click; build/vorna-xinput).
//
// Run with bench/desktop_soak.sh. BENCH_SOAK_SALES sets the window's sales (default 1000),
// BENCH_CHROMIUM_SALES those counted in Chromium after 30 to warm up (default 200).
import { execFileSync } from 'node:child_process';
import type { Page } from '../web/node_modules/playwright-core';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { openPage } from '../web/test/e2e/support';
import { desktopReady } from '../web/test/e2e/support/desktop';
import { scanner } from '../web/test/e2e/support/scanner';
import { openBenchWindow, openXInput, productPicker, progress, tillPlaces, webProcessMemory, xinputReady, type Box } from './desktop-window';
import { median, openBenchStore, openTillAsCashier, PRODUCTS, SALES } from './screen-store';

const say = progress('soak bench');
const WINDOW_SALES = Number(process.env.BENCH_SOAK_SALES ?? 1000);
const CHROMIUM_SALES = Number(process.env.BENCH_CHROMIUM_SALES ?? 200);
const WARM = 30;
const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load/, 'load');
const out: string[] = [`a day of sales on a store of ${PRODUCTS} products and ${SALES} sales:`, `  before: ${load()}`];

// ---- Chromium: what each sale leaves behind after a collection.
if (CHROMIUM_SALES > 0) {
  const { host, browser } = await openBenchStore();
  try {
    const page: Page = await openPage(browser);
    await openTillAsCashier(page, host.base);
    const cdp = await page.context().newCDPSession(page);
    const nextProduct = productPicker();
    const lineShown = (before: number) =>
      page
        .waitForFunction((n) => document.querySelectorAll('[data-testid="cart-line"]').length > n, before, { timeout: 5_000 })
        .then(() => true, () => false);
    const receipt = () => page.evaluate(() => document.querySelector('[data-testid="done-panel"]:not([hidden]) [data-testid="receipt"]')?.textContent ?? null);
    const sell = async () => {
      const p = nextProduct();
      // A burst the busy machine stretched past a scanner's gap reads as typing: scanned again.
      for (let tries = 1; ; tries++) {
        const before = await page.getByTestId('cart-line').count();
        await scanner(page, p.barcode);
        if (await lineShown(before)) break;
        if (tries === 5) throw new Error(`No line for ${p.name}`);
      }
      const was = await receipt();
      await page.getByRole('button', { name: /^Complete sale/ }).click();
      await page.waitForFunction((b) => {
        const now = document.querySelector('[data-testid="done-panel"]:not([hidden]) [data-testid="receipt"]')?.textContent ?? null;
        return now !== null && now !== b;
      }, was);
    };
    // Counted on the same screen each time: the done panel of the last sale, its timers let run out
    // of what they hold on the page (toasts, the flash of the last line).
    const measure = async () => {
      await page.waitForTimeout(12_000);
      for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
      const c = (await cdp.send('Memory.getDOMCounters')) as { documents: number; nodes: number; jsEventListeners: number };
      const attached = await page.evaluate(() => {
        let n = 0;
        const walk = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
        while (walk.nextNode()) n += 1;
        return n + 1;
      });
      const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
      return { detached: c.nodes - attached, listeners: c.jsEventListeners, heapMb: heap.usedSize / 1024 / 1024 };
    };
    for (let i = 0; i < WARM; i++) await sell();
    const before = await measure();
    for (let i = 0; i < CHROMIUM_SALES; i++) {
      await sell();
      if ((i + 1) % 50 === 0) say(`Chromium: sale ${i + 1} of ${CHROMIUM_SALES}`);
    }
    const after = await measure();
    const per = (a: number, b: number) => ((b - a) / CHROMIUM_SALES).toFixed(2);
    out.push(
      `  Chromium, after a collection, per sale over ${CHROMIUM_SALES} sales (after ${WARM} to warm up):`,
      `    detached DOM nodes kept: ${per(before.detached, after.detached)} (${before.detached} → ${after.detached})`,
      `    event listeners kept:    ${per(before.listeners, after.listeners)} (${before.listeners} → ${after.listeners})`,
      `    JS heap kept:            ${(((after.heapMb - before.heapMb) * 1024) / CHROMIUM_SALES).toFixed(1)} KB (${before.heapMb.toFixed(1)} → ${after.heapMb.toFixed(1)} MB)`,
    );
    say(out.slice(-4).join('\n'));
  } finally {
    await browser.close();
    await host.stop();
  }
}

// ---- The desktop window: the web process's memory and the sale time through the day.
if (WINDOW_SALES <= 0) {
  // Only the Chromium half asked for.
} else if (!desktopReady('probe_pid') || !xinputReady()) {
  out.push('  desktop window: the test build of the program, vorna-xinput, WebKitWebDriver or Xvfb is missing; skipped');
} else {
  const win = await openBenchWindow(say);
  const x = await openXInput(win).catch(async (e) => {
    await win.stop();
    throw e;
  });
  afterAll(async () => {
    x.stop();
    await win.stop();
  });
  const { d } = win;
  const place = await tillPlaces(d);
  const lineCount = () => d.script<number>(`return document.querySelectorAll('[data-testid="cart-line"]').length`);
  const doneShown = () => d.script<number>(`return document.querySelectorAll('[data-testid="done-panel"]:not([hidden]) [data-testid="receipt"]').length`);
  let untimed = 0;
  const nextProduct = productPicker();
  const times: number[] = [];
  const points: { sales: number; sale: number; privateMb: number; pssMb: number }[] = [];
  const marks = new Set([50, 500, 1000, WINDOW_SALES].filter((n) => n <= WINDOW_SALES));
  let missed = 0;
  const start = webProcessMemory();
  for (let n = 1; n <= WINDOW_SALES; n++) {
    const p = nextProduct();
    for (let tries = 1; ; tries++) {
      const before = await lineCount();
      // The keys only: the line is looked for in the page, not timed on screen.
      await x.ask(`scan 4000 ${p.barcode} ${x.onScreen(place.cart)} ffffff 0 999999999 1`);
      let shown = false;
      for (let i = 0; i < 100 && !shown; i++) {
        shown = (await lineCount()) > before;
        if (!shown) await new Promise((r) => setTimeout(r, 20));
      }
      if (shown) break;
      // A burst the busy machine stretched past a scanner's gap reads as typing: scanned again.
      missed += 1;
      if (tries === 5) throw new Error(`No line for ${p.name}`);
    }
    // "Complete sale" clicked, to the finished sale on screen: most of the cart as it stands, above
    // the messages, drawn anew. Clicked before the line's flash ends, which would change it too.
    const cart = await d.script<Box>(
      `const r = document.querySelector('[data-toast-lane]').previousElementSibling.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
    );
    const c = await x.ask(
      `click ${x.at(place.complete.x + place.complete.width / 2, place.complete.y + place.complete.height / 2)} ${x.onScreen(cart)} ${Math.round(cart.width * cart.height * 0.03)} 15000`,
    );
    if (c.startsWith('click') && (await doneShown()) === 1) times.push(Number(c.split(' ')[1]));
    else untimed += 1;
    for (let i = 0; i < 250 && (await doneShown()) !== 1; i++) await new Promise((r) => setTimeout(r, 20));
    if ((await doneShown()) !== 1) throw new Error('The finished sale is not on screen after "Complete sale"');
    if (n % 50 === 0 || marks.has(n)) {
      const m = webProcessMemory();
      const point = { sales: n, sale: median(times.slice(-25)), privateMb: m.privateMb, pssMb: m.pssMb };
      say(`window: ${n} sales, sale ${point.sale.toFixed(1)} ms, private ${m.privateMb.toFixed(0)} MB, PSS ${m.pssMb.toFixed(0)} MB`);
      if (marks.has(n)) points.push(point);
    }
  }
  const first = points[0];
  out.push(
    `  desktop window, ${WINDOW_SALES} one-line sales${missed ? ` (${missed} bursts read as typing, scanned again)` : ''}${untimed ? ` (${untimed} sales not timed: the cart moved first)` : ''}:`,
  );
  out.push(`    signed in, no sale yet: private ${start.privateMb.toFixed(0)} MB, PSS ${start.pssMb.toFixed(0)} MB`);
  for (const p of points) {
    const grew = p === first ? '' : ` (${p.privateMb - first.privateMb >= 0 ? '+' : ''}${(p.privateMb - first.privateMb).toFixed(0)} MB, sale ×${(p.sale / first.sale).toFixed(2)} of the first 50)`;
    out.push(`    at ${String(p.sales).padStart(4)} sales: private ${p.privateMb.toFixed(0)} MB, PSS ${p.pssMb.toFixed(0)} MB, sale ${p.sale.toFixed(1)} ms${grew}`);
  }
}
out.push(`  after:  ${load()}`);
console.log(out.join('\n'));

describe('a day of sales', () => {
  // Vitest's bench runner wants a bench; the figures above are the bench's output.
  bench('nothing', () => undefined, { iterations: 1, time: 0 });
});
