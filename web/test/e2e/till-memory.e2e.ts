// A day at the till leaves the page as it found it: sales of different products, one after the
// other, keep nothing of the finished sales' screens once the browser has collected its garbage.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { scanner } from './support/scanner';
import { CASHIER, launchBrowser, openSignedIn, openPage, setUpOfflineStore, startTestHost, type ServedHost } from './support';

// A product per sale: a screen kept per line it showed grows only with lines it has not shown before.
const PRODUCTS = Array.from({ length: 16 }, (_, i) => ({
  name: `Tin ${i + 1}`,
  price: 500 + i * 50,
  barcode_ref: `40${String(i + 1).padStart(11, '0')}`,
  quantity_in_stock: 50,
}));

let host: ServedHost;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    staff: [CASHIER],
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Tins' });
      for (const p of PRODUCTS) await svc.inventory.create({ ...p, category_id: cat.id });
    },
  });
  page = await openPage(browser);
  await openSignedIn(page, host, CASHIER, '/pos');
  const shift = page.getByRole('dialog', { name: 'Start your shift' });
  await shift.getByLabel('Cash in your drawer (₦)').fill('10000');
  await shift.getByRole('button', { name: 'Start shift' }).click();
  await shift.waitFor({ state: 'detached' });
  const print = page.getByRole('switch', { name: 'Print the receipt' });
  if ((await print.getAttribute('aria-checked')) === 'true') await print.click();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function sell(p: (typeof PRODUCTS)[number]): Promise<void> {
  await page.getByRole('searchbox', { name: 'Search products' }).focus();
  await scanner(page, p.barcode_ref);
  await page.getByTestId('cart-line').filter({ hasText: p.name }).waitFor();
  await page.getByRole('button', { name: 'Complete sale' }).click();
  await page.getByTestId('done-panel').getByTestId('receipt').filter({ hasText: p.name }).waitFor();
}

// The nodes the page holds that are in no document, and its event listeners, after a collection,
// on the same screen each time: a finished sale, its messages gone.
async function kept(): Promise<{ detached: number; listeners: number }> {
  await expect.poll(() => page.locator('[data-toast]').count(), { timeout: 30_000 }).toBe(0);
  const cdp = await page.context().newCDPSession(page);
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
  const c = (await cdp.send('Memory.getDOMCounters')) as { nodes: number; jsEventListeners: number };
  await cdp.detach();
  const attached = await page.evaluate(() => {
    let n = 1;
    const walk = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    while (walk.nextNode()) n += 1;
    return n;
  });
  return { detached: c.nodes - attached, listeners: c.jsEventListeners };
}

describe('a day at the till', () => {
  it('keeps nothing of the sales it has finished', async () => {
    for (const p of PRODUCTS.slice(0, 4)) await sell(p);
    const before = await kept();
    const later = PRODUCTS.slice(4);
    for (const p of later) await sell(p);
    const after = await kept();
    // A finished sale's table of lines alone is some thirty nodes. A node a sale may stay with what
    // the browser keeps of the search field each scan types into, which it bounds itself.
    expect(after.detached - before.detached, `detached nodes after ${later.length} more sales`).toBeLessThan(later.length * 3);
    expect(after.listeners - before.listeners, `event listeners after ${later.length} more sales`).toBeLessThan(later.length);
  }, 180_000);
});
