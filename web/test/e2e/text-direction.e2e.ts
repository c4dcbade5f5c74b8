// A product whose name carries a right-to-left override, rung up at the till as a cashier does: on
// screen the override turns nothing round, the price after the name included.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { CASHIER, launchBrowser, openPage, openSignedIn, screenshot, setUpOfflineStore, startTestHost, type ServedHost } from './support';
import { scanner } from './support/scanner';

const RLO = '\u202e';
const RICE = { name: `${RLO}Rice 5kg`, price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      await svc.inventory.create({ ...RICE, category_id: cat.id });
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

// Where a piece of text is drawn: its left edge, in the page's pixels.
function leftOf(page: Page, root: string, text: string): Promise<number | null> {
  return page.evaluate(
    ([selector, wanted]) => {
      const base = document.querySelector(selector);
      if (!base) return null;
      const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const at = (n.nodeValue ?? '').indexOf(wanted);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(n, at);
        range.setEnd(n, at + 1);
        return range.getBoundingClientRect().left;
      }
      return null;
    },
    [root, text] as const,
  );
}

describe('names with direction controls', () => {
  it('turn nothing round on screen', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.getByLabel('Cash in your drawer (₦)').fill('1000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await start.waitFor({ state: 'detached' });
    await page.getByText('Scan the first item').waitFor();
    await page.locator('body').click({ position: { x: 640, y: 700 } });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    expect(await scanner(page, RICE.barcode_ref), 'the burst reached the page at scanner speed').toBeLessThanOrEqual(120);
    const line = page.getByTestId('cart-line');
    await line.waitFor();

    // The line reads in the order it was written: the name, then its price to the right of it.
    expect(await line.innerText()).toContain('Rice 5kg');
    const name = await leftOf(page, '[data-testid="cart-line"]', 'R');
    const price = await leftOf(page, '[data-testid="cart-line"]', '₦');
    expect(name).not.toBeNull();
    expect(price).toBeGreaterThan(name!);

    // Nothing drawn anywhere in the window holds an override that reaches past its own text.
    const open = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      const found: string[] = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/[\u202a-\u202e]/.test(n.nodeValue ?? '')) found.push(n.nodeValue ?? '');
      return found;
    });
    expect(open).toEqual([]);

    // A sentence made of a name and words, as a toast or a note writes it, keeps its words in place.
    await page.evaluate((rlo) => {
      const p = document.createElement('p');
      p.id = 'sentence';
      p.textContent = `${rlo}Rice 5kg added to sale`;
      document.body.appendChild(p);
    }, RLO);
    await page.locator('#sentence').waitFor();
    expect(await page.locator('#sentence').innerText()).toBe('Rice 5kg added to sale');
    expect(await leftOf(page, '#sentence', 'a')).toBeGreaterThan((await leftOf(page, '#sentence', 'R'))!);
    await screenshot(page, 'till-override-name');
    await page.close();
  }, 90_000);
});
