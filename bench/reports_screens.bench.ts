// The money screens in Chromium over the command host, on a shop's store of 100,000 sales over the
// three years up to now (named customers, transfers and cards left to confirm, discounts, sizes,
// returns in part and in full; see screen-store.ts) and 10,000 products. Each screen is timed on the page from the address change (or the
// period chosen) to everything it shows painted, and set beside the raw statements that answer the
// same question straight from the sale documents along their time index, sent to the same store in
// the same run:
// - the dashboard fully painted (today and the same hours a week ago, the seven days, what needs
//   attention, the newest sales, what is running low, the set-up steps) against the eight day
//   windows, the newest five sales and the first low-stock products;
// - the sales list's first rows of this month against the month's first page and its count;
// - the reports page for last month (compared with the month before) against the two months'
//   sales and every product;
// - end of day against today's sales;
// - the reports page for twelve whole months picked as a custom range, and a change of period
//   ("This week" to "Last month"), each with the host calls the page made for it and beside the
//   same page on an empty store served by a second host.
//
// Run with bench/reports_screens.sh. It prints medians and 95th percentiles with their ratios, then
// vitest's table of the raw statements.
process.env.TZ = 'Africa/Lagos';
import type { Page } from '../web/node_modules/playwright-core';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { lastSevenDays } from '../web/reports/dashboard';
import { listPeriod, localZone, previousPeriod, reportPeriod } from '../web/data/reports';
import { CASHIER, onHostCall, openPage, setUpOfflineStore, signIn, startTestHost } from '../web/test/e2e/support';
import { dayName, directService, median, openBenchStore, OWNER, PRODUCTS, SALES, shortDay, stats } from './screen-store';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 8);
const DAY = 86_400_000;

const YEARS = 3;
const { host, browser } = await openBenchStore({ years: YEARS });
// The same program over a store with nothing sold yet: what the page costs by itself.
const emptyHost = await startTestHost();
await setUpOfflineStore(emptyHost, { staff: [CASHIER] });
afterAll(async () => {
  await browser.close();
  await host.stop();
  await emptyHost.stop();
});

// Host calls each page makes, counted as they are sent.
const calls = new Map<Page, number>();
async function signedIn(base: string): Promise<Page> {
  const p: Page = await openPage(browser);
  calls.set(p, 0);
  onHostCall(p, () => calls.set(p, (calls.get(p) ?? 0) + 1));
  await p.goto(`${base}/#/customers`);
  await signIn(p, OWNER);
  await p.getByRole('navigation', { name: 'Main' }).waitFor();
  return p;
}
const emptyPage = await signedIn(emptyHost.base);
const page = await signedIn(host.base);
const direct = await directService(host, OWNER.username);
const db = direct.engine.driver;

// ---- the raw statements: the sale documents along their own time index

const TIME = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";
const SALES_OF = `docs INDEXED BY docs_sales_time WHERE collection = 'sales' AND ${TIME} >= ? AND ${TIME} < ?`;
const secs = (ms: number) => Math.floor(ms / 1000);

const rawDashboard = async () => {
  const openedAt = Date.now();
  const days = lastSevenDays(openedAt);
  const windows = [...days.map((d) => [d.from, d.today ? openedAt : d.to + 1]), [days[6].from - 7 * DAY, openedAt - 7 * DAY]];
  await db.all(
    `WITH w(i, lo, hi) AS (VALUES ${windows.map(() => '(?, ?, ?)').join(', ')})
     SELECT w.i, json_extract(data, '$.payment.method') AS method, COUNT(*), SUM(json_extract(data, '$.total')),
       SUM(json_extract(data, '$.returned_total')) FROM w CROSS JOIN docs INDEXED BY docs_sales_time
     WHERE collection = 'sales' AND ${TIME} >= w.lo AND ${TIME} < w.hi GROUP BY w.i, method`,
    windows.flatMap(([lo, hi], i) => [i, secs(lo), secs(hi)]),
  );
  await db.all(`SELECT id, data FROM docs INDEXED BY docs_sales_time WHERE collection = 'sales' AND ${TIME} IS NOT NULL ORDER BY ${TIME} DESC LIMIT 5`);
  await db.all(
    "SELECT id, data FROM docs INDEXED BY docs_inv_stock WHERE collection = 'inventory_items' AND json_extract(data, '$.quantity_in_stock') <= 5 LIMIT 5",
  );
};

const thisMonth = () => listPeriod('month', Date.now(), null, null)!;
const rawSalesList = async () => {
  const m = thisMonth();
  await db.all(`SELECT id, data FROM ${SALES_OF} ORDER BY ${TIME} DESC, id DESC LIMIT 15`, [secs(m.from), secs(m.to)]);
  await db.all(`SELECT COUNT(*) FROM ${SALES_OF}`, [secs(m.from), secs(m.to)]);
};

const lastMonth = () => reportPeriod('last_month', Date.now(), localZone, null, null)!;
const rawReports = async () => {
  const m = lastMonth();
  const before = previousPeriod('last_month', m, Date.now()).range;
  for (const p of [m, before]) await db.all(`SELECT id, data FROM ${SALES_OF} ORDER BY ${TIME}, id`, [secs(p.from), secs(p.to)]);
  await db.all("SELECT id, data FROM docs WHERE collection = 'inventory_items'");
};

const today = () => reportPeriod('today', Date.now(), localZone, null, null)!;
const rawEndOfDay = async () => {
  const d = today();
  await db.all(`SELECT id, data FROM ${SALES_OF} ORDER BY ${TIME}, id`, [secs(d.from), secs(d.to)]);
};

// ---- the screens

type Ready = 'dashboard' | 'sales' | 'reports' | 'end-of-day';

// Until `ready` holds, then two frames. `start` (a statement) runs on the page first: the address
// change, or the click on a period.
function timeUntil(what: Ready, start: string, on: Page = page, period = 'Last month'): Promise<number> {
  return on.evaluate(
    async ([what, start, period]) => {
      const text = (sel: string) => document.querySelector(sel)?.textContent ?? '';
      const rows = (label: string) =>
        [...document.querySelectorAll(`table[aria-label="${label}"] tbody tr`)].filter((r) => (r.textContent ?? '').trim() !== '').length;
      const checks: Record<string, () => boolean> = {
        dashboard: () => {
          const today = text('section[aria-label="Today"]');
          return (
            today.includes('₦') &&
            !today.includes('…') &&
            !!document.querySelector('[aria-label^="Sales for each of the last 7 days"]') &&
            !!document.querySelector('section[aria-label="Needs attention"]') &&
            rows('Recent sales') > 0 &&
            // The bench store has no customers yet, so the set-up steps show too.
            !!document.querySelector('section[aria-label="Set-up steps"]') &&
            (rows('Running low') > 0 || text('main').includes('Stock is fine.'))
          );
        },
        sales: () => rows('Sales') > 0 && [...document.querySelectorAll('table[aria-label="Sales"] tbody tr')].some((r) => (r.textContent ?? '').includes('₦')),
        // An empty store shows its empty panel in place of the figures.
        reports: () =>
          !!document.querySelector(`button[aria-label^="Period: ${period}."]`) &&
          !document.querySelector('[aria-label="Working out your figures"]') &&
          ((text('section[aria-label="This period at a glance"]').includes('₦') && !!document.querySelector('[aria-label^="Sales each"]')) ||
            text('main').includes('Nothing was sold')) &&
          document.body.textContent!.includes('Worked out on this computer at'),
        'end-of-day': () => text('section[aria-label="The day at a glance"]').includes('₦') && text('main').includes('The rest of the day'),
      };
      const ready = checks[what];
      const t0 = performance.now();
      new Function(start)();
      await new Promise<void>((resolve, reject) => {
        const give = setTimeout(() => reject(new Error(`${what} never painted`)), 120_000);
        const done = () => {
          clearTimeout(give);
          resolve();
        };
        if (ready()) return done();
        const watch = new MutationObserver(() => {
          if (ready()) {
            watch.disconnect();
            done();
          }
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - t0;
    },
    [what, start, period] as const,
  );
}

// Back on the Customers page with nothing kept from earlier visits, so the next visit loads its
// data as a first visit in the session does.
async function leave(on: Page = page): Promise<void> {
  await on.evaluate(() => (window.location.hash = '#/customers'));
  await on.getByRole('heading', { name: 'Customers' }).waitFor({ timeout: 120_000 });
  await on.evaluate(() => (window as unknown as { __vornaTest: { forgetLoadedData(): void } }).__vornaTest.forgetLoadedData());
  await on.waitForTimeout(300);
}

const go = (hash: string) => `window.location.hash = '${hash}'`;

async function openReports(on: Page): Promise<void> {
  await on.evaluate(go('#/reports'));
  await on
    .getByRole('region', { name: 'This period at a glance' })
    .or(on.getByText(/^Nothing was sold/))
    .waitFor({ timeout: 120_000 });
  await on.getByText('Worked out on this computer at').waitFor({ timeout: 120_000 });
}

// The reports page opens on this week; the timing starts when "Last month" is chosen.
async function reportsForLastMonth(on: Page = page): Promise<number> {
  await openReports(on);
  await on.getByRole('button', { name: /^Period: / }).click();
  const option = on.getByRole('button', { name: 'Last month', exact: true });
  await option.waitFor();
  await option.evaluate((el) => el.setAttribute('data-bench', 'last-month'));
  return counted(on, () => timeUntil('reports', `document.querySelector('[data-bench="last-month"]').click()`, on));
}

// The twelve whole months before this one, picked in the calendar; the timing starts at "Apply".
async function reportsForAYear(on: Page = page): Promise<number> {
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth() - 12, 1);
  const last = new Date(now.getFullYear(), now.getMonth(), 0);
  await openReports(on);
  await on.getByRole('button', { name: /^Period: / }).click();
  const picker = on.getByRole('dialog', { name: 'Pick a period' });
  await picker.getByRole('button', { name: 'Enter custom range' }).click();
  // The calendar shows last month and this one: eleven months back shows the first day's month.
  for (let i = 0; i < 11; i++) await picker.getByRole('button', { name: /previous month/i }).click();
  await picker.getByRole('button', { name: new RegExp(dayName(first)) }).click();
  for (let i = 0; i < 11; i++) await picker.getByRole('button', { name: /next month/i }).click();
  await picker.getByRole('button', { name: new RegExp(dayName(last)) }).click();
  const apply = picker.getByRole('button', { name: 'Apply' });
  await apply.evaluate((el) => el.setAttribute('data-bench', 'apply'));
  return counted(on, () => timeUntil('reports', `document.querySelector('[data-bench="apply"]').click()`, on, `${shortDay(first)} - ${shortDay(last)}`));
}

// Until the page has sent no host call for 300 ms.
async function quiet(on: Page): Promise<void> {
  let seen = -1;
  while (seen !== calls.get(on)) {
    seen = calls.get(on) ?? 0;
    await new Promise((r) => setTimeout(r, 300));
  }
}

// The host calls of the last timed action of each page: from the action until the page is quiet.
const lastCalls = new Map<Page, number>();
async function counted(on: Page, timed: () => Promise<number>): Promise<number> {
  await quiet(on);
  const before = calls.get(on) ?? 0;
  const ms = await timed();
  await quiet(on);
  lastCalls.set(on, (calls.get(on) ?? 0) - before);
  return ms;
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

const screens = {
  dashboard: { label: 'dashboard, fully painted', raw: rawDashboard, rawLabel: 'eight day windows, newest sales, low stock', visit: () => timeUntil('dashboard', go('#/')) },
  sales: { label: "sales list, this month's first rows", raw: rawSalesList, rawLabel: "the month's first page and its count", visit: () => timeUntil('sales', go('#/sales')) },
  reports: { label: 'reports page, last month against the month before', raw: rawReports, rawLabel: "the two months' sales and every product", visit: reportsForLastMonth },
  endOfDay: { label: 'end of day, today', raw: rawEndOfDay, rawLabel: "today's sales", visit: () => timeUntil('end-of-day', go('#/reports/end-of-day')) },
};
type Key = keyof typeof screens;
const keys = Object.keys(screens) as Key[];
const shown: Record<Key, number[]> = { dashboard: [], sales: [], reports: [], endOfDay: [] };
const raw: Record<Key, number[]> = { dashboard: [], sales: [], reports: [], endOfDay: [] };

// One visit each first, so every timed visit finds the pages' code already fetched.
for (const k of keys) {
  await screens[k].visit();
  await leave();
}
// The reports page at length, here and on the empty store, with the host calls of each visit.
const lengths = {
  year: { label: 'reports page, twelve whole months (custom range)', visit: reportsForAYear },
  change: { label: 'reports page, a period change (this week to last month)', visit: reportsForLastMonth },
};
type Length = keyof typeof lengths;
const atLength: Record<Length, { full: number[]; empty: number[]; fullCalls: number[]; emptyCalls: number[] }> = {
  year: { full: [], empty: [], fullCalls: [], emptyCalls: [] },
  change: { full: [], empty: [], fullCalls: [], emptyCalls: [] },
};
for (const k of Object.keys(lengths) as Length[]) {
  await lengths[k].visit(page);
  await leave();
  await lengths[k].visit(emptyPage);
  await leave(emptyPage);
}

for (let round = 0; round < ROUNDS; round++) {
  for (const k of keys) {
    raw[k].push(await timed(screens[k].raw));
    shown[k].push(await screens[k].visit());
    if (k === 'reports') atLength.change.fullCalls.push(lastCalls.get(page) ?? 0);
    await leave();
  }
  const year = atLength.year;
  year.full.push(await lengths.year.visit(page));
  year.fullCalls.push(lastCalls.get(page) ?? 0);
  await leave();
  year.empty.push(await lengths.year.visit(emptyPage));
  year.emptyCalls.push(lastCalls.get(emptyPage) ?? 0);
  await leave(emptyPage);
  atLength.change.empty.push(await lengths.change.visit(emptyPage));
  atLength.change.emptyCalls.push(lastCalls.get(emptyPage) ?? 0);
  await leave(emptyPage);
}
atLength.change.full = shown.reports;

const callText = (n: number[]) => {
  const c = [...n].sort((a, b) => a - b);
  return c[0] === c[c.length - 1] ? `${c[0]}` : `${c[0]}-${c[c.length - 1]} (median ${median(c)})`;
};

console.log(
  [
    `money screens on a store of ${SALES} sales and ${PRODUCTS} products (${ROUNDS} rounds):`,
    ...keys.flatMap((k) => [
      `  ${screens[k].label}: ${stats(shown[k])}`,
      `    raw statements (${screens[k].rawLabel}): ${stats(raw[k])}`,
      `    ratio of medians: ${(median(shown[k]) / median(raw[k])).toFixed(2)}x`,
    ]),
    `the reports page at length, on ${SALES} sales over ${YEARS} years and on an empty store:`,
    ...(Object.keys(lengths) as Length[]).flatMap((k) => [
      `  ${lengths[k].label}: ${stats(atLength[k].full)}, host calls ${callText(atLength[k].fullCalls)}`,
      `    empty store: ${stats(atLength[k].empty)}, host calls ${callText(atLength[k].emptyCalls)}`,
      `    ratio of medians: ${(median(atLength[k].full) / median(atLength[k].empty)).toFixed(2)}x`,
    ]),
  ].join('\n'),
);

describe('raw statements over the sale documents', () => {
  for (const k of keys) bench(screens[k].rawLabel, screens[k].raw, { iterations: 5, time: 0 });
});
