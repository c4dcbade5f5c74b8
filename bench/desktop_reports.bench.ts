// The reports page in the shop's own window (the desktop program under Xvfb, driven through
// WebKitWebDriver), on the store bench/reports_screens.sh sets Chromium on: 10,000 products and a
// shop's 100,000 sales over the three years up to now (see screen-store.ts). Each is timed on the
// page's clock, to everything it shows painted (the page's calls are those reports_screens.sh
// counts in Chromium):
// - twelve whole months picked as a custom range, from "Apply";
// - a change of period, "This week" to "Last month", from the click.
// Each visit is a first one: the window loads the page again and the owner signs in before it, so
// nothing an earlier visit read is kept. The page's code then runs for the first time too, which a
// window in use for hours no longer does: the twelve months are timed again in one window kept
// open, as the Chromium bench keeps its page, each visit a year no earlier visit read (the twelve
// months before this one, then one month earlier each time). The baseline, in the same window and
// run: a line of text put on a bare page and painted.
//
// Run with bench/desktop_reports.sh. BENCH_ROUNDS sets the visits of each (default 6);
// VORNA_PROBE_PATH runs another build of the program.
process.env.TZ = 'Africa/Lagos';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { desktopReady, field, forgetKeychain, loadPage, startDesktop } from '../web/test/e2e/support/desktop';
import { bareBaseline, checked, inPage, progress } from './desktop-window';
import { dayName, makeBenchStoreIn, median, OWNER, SALES, shortDay, stats } from './screen-store';

const say = progress('desktop reports bench');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 6);

// In the page: the period picker opened and, for a custom range, its two days picked in the
// calendar (which opens on last month and this one; `back` more months for an earlier year),
// leaving the button to press marked.
function choosePeriod(preset: string | null, firstDay: string, lastDay: string, back = 0) {
  return (async () => {
    const until = async <T>(find: () => T | null | undefined): Promise<T> => {
      const end = performance.now() + 60_000;
      for (;;) {
        const found = find();
        if (found) return found;
        if (performance.now() > end) throw new Error('The period picker did not show what was asked of it');
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    const button = (within: ParentNode, match: (name: string) => boolean) =>
      [...within.querySelectorAll('button')].find((b) => match(b.getAttribute('aria-label') ?? (b.textContent ?? '').trim())) ?? null;
    (await until(() => button(document, (n) => n.startsWith('Period: ')))).click();
    const picker = await until(() => document.querySelector('[role="dialog"]'));
    let press: HTMLButtonElement;
    if (preset !== null) {
      press = await until(() => button(picker, (n) => n === preset));
    } else {
      (await until(() => button(picker, (n) => n === 'Enter custom range'))).click();
      const step = async (which: RegExp, times: number) => {
        for (let i = 0; i < times; i++) {
          (await until(() => button(picker, (n) => which.test(n)))).click();
          await new Promise((r) => setTimeout(r, 20));
        }
      };
      await step(/previous month/i, 11 + back);
      (await until(() => button(picker, (n) => n.includes(firstDay)))).click();
      await step(/next month/i, 11);
      (await until(() => button(picker, (n) => n.includes(lastDay)))).click();
      press = await until(() => button(picker, (n) => n === 'Apply'));
    }
    press.setAttribute('data-bench', 'press');
  })();
}

// In the page: the marked button pressed, timed until the period's figures, its chart and the
// line saying when they were worked out are in the page, then two frames.
function pressAndTime(period: string) {
  return (async () => {
    const text = (sel: string) => document.querySelector(sel)?.textContent ?? '';
    const ready = () =>
      !!document.querySelector(`button[aria-label^="Period: ${period}."]`) &&
      !document.querySelector('[aria-label="Working out your figures"]') &&
      text('section[aria-label="This period at a glance"]').includes('₦') &&
      !!document.querySelector('[aria-label^="Sales each"]') &&
      document.body.textContent!.includes('Worked out on this computer at');
    const start = performance.now();
    (document.querySelector('[data-bench="press"]') as HTMLElement).click();
    await new Promise<void>((resolve, reject) => {
      // A period read already may be drawn within the click.
      if (ready()) return resolve();
      const timer = setTimeout(() => reject(new Error(`The figures for ${period} never showed`)), 120_000);
      const watch = new MutationObserver(() => {
        if (ready()) {
          watch.disconnect();
          clearTimeout(timer);
          resolve();
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    });
    const dom = performance.now() - start;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { took: performance.now() - start, dom };
  })();
}

if (!desktopReady()) {
  console.log('desktop reports bench: the test build of the program, WebKitWebDriver or Xvfb is missing; skipped');
} else {
  const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load/, 'load');
  forgetKeychain(['session-access-token', 'session-refresh-token']);
  const root = mkdtempSync(path.join(tmpdir(), 'vorna-bench-reports-'));
  await makeBenchStoreIn(root, { years: 3 });
  say('store made; starting the window');
  const desktop = await startDesktop({ root });
  afterAll(async () => {
    await desktop.stop();
    rmSync(root, { recursive: true, force: true });
  });
  const d = desktop.driver;
  const loadBefore = load();
  const bare = await bareBaseline(d);

  // The page loaded again and the owner signed in, on the reports page as it opens (this week).
  const freshReports = async () => {
    await loadPage(d, null);
    await d.click(`//select/option[starts-with(normalize-space(.), '${OWNER.name}')]`, 60_000);
    await d.type(field('Password'), OWNER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`, 60_000);
    await d.script(`location.hash = '#/reports'`);
    await d.find(`//*[starts-with(normalize-space(.), 'Worked out on this computer at')]`, 120_000);
  };
  const now = new Date();
  // Twelve whole months, ending `back` months before last month.
  const yearBack = (back: number) => ({
    first: new Date(now.getFullYear(), now.getMonth() - 12 - back, 1),
    last: new Date(now.getFullYear(), now.getMonth() - back, 0),
  });
  const year: number[] = [];
  const yearDom: number[] = [];
  const change: number[] = [];
  const changeDom: number[] = [];
  // A preset, or else the twelve months `back` months earlier, picked and timed.
  const pick = async (preset: string | null, back = 0) => {
    const { first, last } = yearBack(back);
    checked(await inPage<void | { failed: string }>(d, choosePeriod, preset, dayName(first), dayName(last), back));
    // The store settles after the sign-in's own reads, as a person takes a moment to pick.
    await new Promise((r) => setTimeout(r, 500));
    return checked(await inPage<{ took: number; dom: number } | { failed: string }>(d, pressAndTime, preset ?? `${shortDay(first)} - ${shortDay(last)}`));
  };
  const visit = async (preset: string | null) => {
    await freshReports();
    return pick(preset);
  };
  for (let round = 0; round < ROUNDS; round++) {
    const y = await visit(null);
    year.push(y.took);
    yearDom.push(y.dom);
    const c = await visit('Last month');
    change.push(c.took);
    changeDom.push(c.dom);
    say(`round ${round + 1}: twelve months ${y.took.toFixed(0)} ms, a period change ${c.took.toFixed(0)} ms`);
  }
  // The window kept open: each visit a year not read before, one month earlier each time. The store
  // holds three years, so the year before each is there to compare.
  const warm: number[] = [];
  const warmDom: number[] = [];
  await freshReports();
  for (let round = 0; round < Math.min(ROUNDS, 11); round++) {
    // Back on a preset first (its first pick also runs the page's code once), so the calendar opens
    // on last month and this one, as it does for the visits above.
    await pick('Last month');
    const w = await pick(null, round + 1);
    warm.push(w.took);
    warmDom.push(w.dom);
    say(`kept window, round ${round + 1}: twelve months ${w.took.toFixed(0)} ms`);
  }
  const base = median(bare);
  console.log(
    [
      `the reports page in the desktop window, on ${SALES} sales over three years (${ROUNDS} first visits each):`,
      `  baseline, a line of text on a bare page painted: ${stats(bare)}`,
      `  twelve whole months (custom range) painted:      ${stats(year)}, ${(median(year) / base).toFixed(1)}x the baseline`,
      `    of which to the figures in the document:       ${stats(yearDom)}`,
      `  twelve months not read before, window kept open: ${stats(warm)}, ${(median(warm) / base).toFixed(1)}x the baseline`,
      `    of which to the figures in the document:       ${stats(warmDom)}`,
      `  a period change (this week to last month):       ${stats(change)}, ${(median(change) / base).toFixed(1)}x the baseline`,
      `    of which to the figures in the document:       ${stats(changeDom)}`,
      `  before: ${loadBefore}`,
      `  after:  ${load()}`,
    ].join('\n'),
  );
}

describe('desktop reports', () => {
  // Vitest's bench runner wants a bench; the figures above are the bench's output.
  bench('nothing', () => undefined, { iterations: 1, time: 0 });
});
