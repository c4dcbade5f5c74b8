// The frame's start and its page changes, in Chromium over the command host: from opening the
// page to the first painted frame on a signed-in store holding 100,000 sales (baseline: a bare
// page served by the same host), and a change between two pages from the sidebar.
//
// Run with bench/frame.sh (vitest bench, rooted in web/ so the page's modules resolve).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import type { Browser, Page } from '../web/node_modules/playwright-core';
import buildTestBundle, { testDist } from '../web/test/e2e/support/build';
import { launchBrowser, openPage, OWNER, setUpOfflineStore, signIn, startTestHost } from '../web/test/e2e/support';

const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const YEAR_START = Date.parse('2026-01-01T00:00:00Z');

function sale(n: number): string {
  const price = 500 + (n % 50) * 100;
  const quantity = 1 + (n % 3);
  const total = price * quantity;
  return JSON.stringify({
    items: [{ item_id: `p${n % 500}`, name: 'Product', sku: null, quantity, price, discount: null, subtotal: total }],
    subtotal: total,
    total_discount: 0,
    total,
    payment: { method: n % 2 ? 'cash' : 'transfer', amount: total },
    status: 'completed',
    source: 'pos',
    operator: { id: 'u0', name: 'Ada Obi', role: 'owner' },
    reference: `BENCH-${n}`,
    local_ref: `BENCH-${n}`,
    created_at: new Date(YEAR_START + n * 300_000).toISOString(),
    _local: true,
  });
}

await buildTestBundle();
writeFileSync(path.join(testDist, 'bare.html'), '<!doctype html><title>Vorna Desktop</title><h1>Vorna Desktop</h1>');
const host = await startTestHost();
await setUpOfflineStore(host, {
  staff: [],
  seed: async (store) => {
    const ROWS = 400;
    for (let start = 0; start < SALES; start += ROWS * 25) {
      await store.driver.transaction(async (tx) => {
        for (let s = start; s < Math.min(SALES, start + ROWS * 25); s += ROWS) {
          const count = Math.min(ROWS, SALES - s);
          const params: string[] = [];
          for (let i = 0; i < count; i++) params.push(`bench${String(s + i).padStart(7, '0')}`, sale(s + i));
          await tx.run(`INSERT INTO docs (collection, id, data) VALUES ${Array(count).fill("('sales', ?, ?)").join(', ')}`, params);
        }
      });
    }
  },
});
const browser: Browser = await launchBrowser();

afterAll(async () => {
  await browser.close();
  await host.stop();
});

// Resolves once the element is on screen and a frame has been painted with it.
async function painted(page: Page, selector: string): Promise<void> {
  await page.waitForSelector(selector);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('start', () => {
  bench(
    'bare page served by the host',
    async () => {
      const page = await openPage(browser);
      await page.goto(`${host.base}/bare.html`);
      await painted(page, 'h1');
      await page.context().close();
    },
    { iterations: 5, time: 0, warmupIterations: 1 },
  );

  bench(
    `the frame on a signed-in store of ${SALES} sales`,
    async () => {
      const page = await openPage(browser);
      await page.goto(`${host.base}/#/sales`);
      await signIn(page, OWNER);
      await painted(page, 'nav[aria-label="Main"]');
      await page.context().close();
    },
    { iterations: 5, time: 0, warmupIterations: 1 },
  );

  bench(
    `the store open and ready for sign-in (${SALES} sales)`,
    async () => {
      const page = await openPage(browser);
      await page.goto(`${host.base}/#/sales`);
      await page.waitForFunction(() => (window as unknown as { __vornaTest?: { ready(): boolean } }).__vornaTest?.ready());
      await page.context().close();
    },
    { iterations: 5, time: 0, warmupIterations: 1 },
  );
});

describe('route change', async () => {
  const page = await openPage(browser);
  await page.goto(`${host.base}/#/sales`);
  await signIn(page, OWNER);
  await painted(page, 'nav[aria-label="Main"]');
  let flip = false;
  bench(
    'sidebar link to the next page painted',
    async () => {
      flip = !flip;
      const [label, title] = flip ? ['Customers', 'Customers'] : ['Stock movements', 'Stock movements'];
      // One round trip: click, wait for the new title, then two frames so it has been painted.
      await page.evaluate(
        async ([l, t]) => {
          const link = [...document.querySelectorAll('nav[aria-label="Main"] a')].find((a) => a.textContent?.trim() === l);
          (link as HTMLElement).click();
          while (!document.querySelector('h1')?.textContent?.includes(t)) await new Promise((r) => setTimeout(r, 0));
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        },
        [label, title] as const,
      );
    },
    { iterations: 20, time: 0, warmupIterations: 2 },
  );
});
