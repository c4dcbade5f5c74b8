// The product list in Chromium over the command host, on a store of 10,000 products and 100,000
// sales: opening the page, the "Running low" filter, a category, and a later page sorted by price.
// Each is timed on the page from the change to the first row of the answer painted, and set
// against the same `inventory.list` call made straight through the catalogue service in the same
// run, on the same open store.
//
// Run with bench/catalogue.sh. It prints medians and 95th percentiles, then vitest's own table.
import type { Page } from '../web/node_modules/playwright-core';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { openPage, signIn } from '../web/test/e2e/support';
import { directService, openBenchStore, OWNER, PRODUCTS, SALES, stats } from './screen-store';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 8);
const PAGE_SIZE = 20;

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
const [shelf] = await direct.engine.driver.all<{ id: string }>(
  "SELECT id FROM docs WHERE collection = 'categories' AND lower(json_extract(data, '$.name')) = 'shelf 7'",
);

interface Case {
  name: string;
  // The address the change leads to, from the Customers page.
  hash: string;
  query: Record<string, unknown>;
}

const CASES: Case[] = [
  { name: 'first page, by name', hash: '#/inventory', query: { page_number: 1, page_size: PAGE_SIZE, sort: 'name', dir: 'asc' } },
  { name: '"Running low" filter', hash: '#/inventory?stock=low', query: { page_number: 1, page_size: PAGE_SIZE, is_low_stock: true, sort: 'name', dir: 'asc' } },
];

// From the Customers page, follow the address and time until the table's first row names the
// product the service put first, then two frames so it has been painted.
function openList(hash: string, first: string): Promise<number> {
  return page.evaluate(
    async ([hash, first]) => {
      const start = performance.now();
      window.location.hash = hash;
      const done = () => {
        const row = document.querySelector('table tbody tr');
        return !!row && !!row.textContent?.includes(first);
      };
      await new Promise<void>((resolve, reject) => {
        setTimeout(() => reject(new Error(`No row for ${first}`)), 15_000);
        if (done()) return resolve();
        const watch = new MutationObserver(() => {
          if (done()) {
            watch.disconnect();
            resolve();
          }
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [hash, first] as const,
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

async function serviceFirst(query: Record<string, unknown>): Promise<{ ms: number; first: string }> {
  const start = performance.now();
  const answer = (await direct.service.inventory.list(query)) as { inventory?: Array<{ name?: string }> };
  const ms = performance.now() - start;
  return { ms, first: String(answer.inventory?.[0]?.name ?? '') };
}

// The category filter is a menu: a real click opens it and another picks the category. Timed from
// the pick (the menu item's own click on the page's clock) to the first row painted.
async function pickCategory(first: string): Promise<number> {
  await page.evaluate(() => (window.location.hash = '#/inventory'));
  await page.locator('table tbody tr').first().waitFor();
  await page.getByRole('button', { name: /^Category/ }).click();
  const item = page.getByRole('menuitemradio', { name: 'Shelf 7' }).or(page.getByRole('menuitem', { name: 'Shelf 7' }));
  await item.waitFor();
  await page.evaluate((first) => {
    const w = window as unknown as { __picked: number; __painted: number };
    w.__picked = 0;
    w.__painted = 0;
    document.addEventListener('click', (e) => (w.__picked = e.timeStamp), { capture: true, once: true });
    const done = () => {
      const row = document.querySelector('table tbody tr');
      return !!row && !!row.textContent?.includes(first);
    };
    const watch = new MutationObserver(() => {
      if (w.__picked && done()) {
        watch.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (w.__painted = performance.now())));
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, first);
  await item.click();
  await page.waitForFunction(() => (window as unknown as { __painted: number }).__painted > 0, null, { timeout: 15_000 });
  const took = await page.evaluate(() => {
    const w = window as unknown as { __picked: number; __painted: number };
    return w.__painted - w.__picked;
  });
  await leave();
  return took;
}

// The categories dialog: from the press of "Categories" to every chip showing its count, against
// the same counts asked of the service in one read, and one list per category as they once were.
async function openCategories(): Promise<number> {
  await page.evaluate(() => (window.location.hash = '#/inventory'));
  await page.locator('table tbody tr').first().waitFor();
  const button = page.getByRole('button', { name: 'Categories', exact: true });
  await button.waitFor();
  await page.evaluate(() => {
    const w = window as unknown as { __pressed: number; __counted: number };
    w.__pressed = 0;
    w.__counted = 0;
    document.addEventListener('click', (e) => (w.__pressed = e.timeStamp), { capture: true, once: true });
    const done = () => {
      const dialog = document.querySelector('[role="dialog"]');
      const chips = dialog ? [...dialog.querySelectorAll('button')].filter((b) => /^Shelf \d+/.test(b.textContent ?? '')) : [];
      // The names end in digits themselves, so a chip counts as counted once its count is drawn.
      return chips.length === 20 && chips.every((b) => /^\d+$/.test(b.querySelector('span')?.textContent ?? ''));
    };
    const watch = new MutationObserver(() => {
      if (w.__pressed && done()) {
        watch.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (w.__counted = performance.now())));
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await button.click();
  await page.waitForFunction(() => (window as unknown as { __counted: number }).__counted > 0, null, { timeout: 30_000 });
  const took = await page.evaluate(() => {
    const w = window as unknown as { __pressed: number; __counted: number };
    return w.__counted - w.__pressed;
  });
  await page.keyboard.press('Escape');
  await leave();
  return took;
}

// The earlier way of counting, a list of one per category read for its total, one after another.
async function countsOneByOne(): Promise<number> {
  const shelves = await direct.engine.driver.all<{ id: string }>("SELECT id FROM docs WHERE collection = 'categories'");
  const start = performance.now();
  for (const c of shelves) await direct.service.inventory.list({ category_id: c.id, page_size: 1, page_number: 1 });
  return performance.now() - start;
}

// What the dialog asks now: every count in one read.
async function countsInOneRead(): Promise<number> {
  const start = performance.now();
  await direct.service.inventory.categoryCounts();
  return performance.now() - start;
}

const pageTimes = CASES.map(() => [] as number[]);
const dialogTimes: number[] = [];
const dialogServiceTimes: number[] = [];
const dialogOneByOneTimes: number[] = [];
const serviceTimes = CASES.map(() => [] as number[]);
const categoryTimes: number[] = [];
const categoryServiceTimes: number[] = [];
const categoryQuery = { page_number: 1, page_size: PAGE_SIZE, category_id: shelf.id, sort: 'name', dir: 'asc' };

// One visit first, so every timed visit finds the page's code already fetched.
await openList('#/inventory', (await serviceFirst(CASES[0].query)).first);
await leave();
for (let round = 0; round < ROUNDS; round++) {
  for (const [i, c] of CASES.entries()) {
    const s = await serviceFirst(c.query);
    serviceTimes[i].push(s.ms);
    pageTimes[i].push(await openList(c.hash, s.first));
    await leave();
  }
  const s = await serviceFirst(categoryQuery);
  categoryServiceTimes.push(s.ms);
  categoryTimes.push(await pickCategory(s.first));
  dialogOneByOneTimes.push(await countsOneByOne());
  dialogServiceTimes.push(await countsInOneRead());
  dialogTimes.push(await openCategories());
}

console.log(
  [`product list on a store of ${PRODUCTS} products and ${SALES} sales (page of ${PAGE_SIZE}):`]
    .concat(
      CASES.flatMap((c, i) => [
        `  ${`${c.name}, page painted:`.padEnd(44)} ${stats(pageTimes[i])}`,
        `  ${'  the same call through the service:'.padEnd(44)} ${stats(serviceTimes[i])}`,
      ]),
    )
    .concat([
      `  ${'category picked to page painted:'.padEnd(44)} ${stats(categoryTimes)}`,
      `  ${'  the same call through the service:'.padEnd(44)} ${stats(categoryServiceTimes)}`,
      `  ${'categories dialog, every count shown:'.padEnd(44)} ${stats(dialogTimes)}`,
      `  ${'  the counts in one read, in the service:'.padEnd(44)} ${stats(dialogServiceTimes)}`,
      `  ${'  the 20 counts one list at a time:'.padEnd(44)} ${stats(dialogOneByOneTimes)}`,
    ])
    .join('\n'),
);

describe('product list through the catalogue service', () => {
  for (const c of [...CASES, { name: 'one category', hash: '', query: categoryQuery }]) {
    bench(c.name, async () => {
      await direct.service.inventory.list(c.query);
    }, { iterations: 20, time: 0 });
  }
});
