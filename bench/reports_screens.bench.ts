// The money screens in Chromium over the command host, on a store of 100,000 sales over the year up
// to now (and 10,000 products): the dashboard's first figures ("Taken today") and the sales list's
// first page of this month. Each is timed on the page from the address change to the figure or
// row painted, and set against the page's own data calls made straight through the catalogue
// service in the same run: the seven day figures, and the month's list page.
//
// Run with bench/reports_screens.sh. It prints medians and 95th percentiles, then vitest's table.
process.env.TZ = 'Africa/Lagos';
import type { Page } from '../web/node_modules/playwright-core';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { lastSevenDays } from '../web/reports/dashboard';
import { openPage, signIn } from '../web/test/e2e/support';
import { directService, openBenchStore, OWNER, PRODUCTS, SALES, stats } from './screen-store';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 8);

const { host, browser } = await openBenchStore();
afterAll(async () => {
  await browser.close();
  await host.stop();
});

const page: Page = await openPage(browser);
await page.goto(`${host.base}/#/customers`);
await signIn(page, OWNER);
await page.getByRole('navigation', { name: 'Main' }).waitFor();
const direct = await directService(host, OWNER.username);

// From the Customers page, follow the address and wait until `ready` holds, then two frames.
function timeTo(hash: string, what: 'today' | 'rows'): Promise<number> {
  return page.evaluate(
    async ([hash, what]) => {
      const ready =
        what === 'today'
          ? () => {
              const hero = document.querySelector('section[aria-label="Today"]');
              const text = hero?.textContent ?? '';
              return text.includes('₦') && !text.includes('…');
            }
          : () => [...document.querySelectorAll('table tbody tr')].some((r) => !r.hasAttribute('aria-hidden') && (r.textContent ?? '').includes('₦'));
      const start = performance.now();
      window.location.hash = hash;
      await new Promise<void>((resolve, reject) => {
        setTimeout(() => reject(new Error(`Nothing shown at ${hash}`)), 20_000);
        if (ready()) return resolve();
        const watch = new MutationObserver(() => {
          if (ready()) {
            watch.disconnect();
            resolve();
          }
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [hash, what] as const,
  );
}

// Back on the Customers page with nothing kept from earlier visits, so the next visit loads its
// data as a first visit in the session does.
async function leave(): Promise<void> {
  await page.evaluate(() => (window.location.hash = '#/customers'));
  await page.getByRole('heading', { name: 'Customers' }).waitFor();
  await page.evaluate(() => (window as unknown as { __vornaTest: { forgetLoadedData(): void } }).__vornaTest.forgetLoadedData());
  await page.waitForTimeout(300);
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

const weekFigures = () => {
  const openedAt = Date.now();
  return Promise.all(lastSevenDays(openedAt).map((d) => direct.service.sales.insight({ from: d.from, to: d.to + (d.today ? 0 : 1) })));
};
const monthPage = () => {
  const now = new Date();
  const from = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  return direct.service.sales.find({ from, to: now.getTime() }, { limit: 15, offset: 0 });
};

const dashboard: number[] = [];
const dashboardDirect: number[] = [];
const salesList: number[] = [];
const salesListDirect: number[] = [];

// One visit each first, so every timed visit finds the pages' code already fetched.
await timeTo('#/', 'today');
await leave();
await timeTo('#/sales', 'rows');
await leave();
for (let round = 0; round < ROUNDS; round++) {
  dashboardDirect.push(await timed(weekFigures));
  dashboard.push(await timeTo('#/', 'today'));
  await leave();
  salesListDirect.push(await timed(monthPage));
  salesList.push(await timeTo('#/sales', 'rows'));
  await leave();
}

console.log(
  [
    `money screens on a store of ${SALES} sales and ${PRODUCTS} products:`,
    `  dashboard, "Taken today" painted:          ${stats(dashboard)}`,
    `    the seven day figures through the service: ${stats(dashboardDirect)}`,
    `  sales list, this month's first rows painted: ${stats(salesList)}`,
    `    the month's list page through the service: ${stats(salesListDirect)}`,
  ].join('\n'),
);

describe('money screens through the catalogue service', () => {
  bench('the dashboard\'s seven day figures', async () => {
    await weekFigures();
  }, { iterations: 10, time: 0 });
  bench('the sales list\'s first page of this month', async () => {
    await monthPage();
  }, { iterations: 10, time: 0 });
});
