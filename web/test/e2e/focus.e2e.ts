// Where the keys go: a dialog that opens by itself holds what the cashier types, and nothing typed
// while the till is locked reaches the sale underneath.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import { CASHIER, launchBrowser, openPage, openSignedIn, setUpOfflineStore, startTestHost, useHostFromNode, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Clothes' });
      await svc.inventory.create({
        name: 'Shirt',
        price: 5000,
        SKU: 'SHIRT',
        quantity_in_stock: 0,
        category_id: cat.id,
        variations: [{ name: 'Size', values: ['M', 'L'] }],
        variant_combinations: [
          { combination: { Size: 'M' }, quantity_in_stock: 4 },
          { combination: { Size: 'L' }, quantity_in_stock: 4 },
        ],
      });
      await svc.inventory.create({ name: 'Bread', price: 1500, barcode_ref: '6001234567890', quantity_in_stock: 20, category_id: cat.id });
    },
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function rows<T = Record<string, unknown>>(sql: string): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, []);
}

const search = (page: Page) => page.getByLabel('Search products');
const lines = (page: Page) => page.getByTestId('cart-line');
const scan = (page: Page, code: string) => page.keyboard.type(`${code}\n`, { delay: 8 });

describe('focus where the person is looking', () => {
  it('types the opening cash into "Start your shift", and a scanned product with sizes into its chooser', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.waitFor();
    // The till's search field is on screen and would take these digits if the dialog did not hold the focus.
    await search(page).waitFor();
    await page.keyboard.type('20000');
    expect(await start.getByLabel('Cash in your drawer (₦)').inputValue()).toBe('20000');
    expect(await search(page).inputValue()).toBe('');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await start.waitFor({ state: 'detached' });

    // The scanner types into the till's search, where the cashier left the focus.
    await search(page).click();
    await scan(page, 'SHIRT');
    const chooser = page.getByRole('dialog', { name: 'Choose a variant: Shirt' });
    await chooser.waitFor();
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
    const before = await search(page).inputValue();
    await page.keyboard.type('7');
    expect(await search(page).inputValue()).toBe(before);
    await page.keyboard.press('Enter');
    await chooser.waitFor({ state: 'detached' });
    await expect.poll(() => lines(page).count()).toBe(1);
    expect(await lines(page).first().textContent()).toContain('M');
    await page.context().close();
  });
});

describe('the offline lock', () => {
  it('lets no key reach the till under it: Ctrl+Enter neither completes nor Ctrl+H holds the sale', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    // The walk above left the cashier's shift open; with none open the till asks for one.
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    const [open] = await rows<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) {
      await start.getByLabel('Cash in your drawer (₦)').fill('0');
      await start.getByRole('button', { name: 'Start shift' }).click();
      await start.waitFor({ state: 'detached' });
    }
    await scan(page, '6001234567890');
    await expect.poll(() => lines(page).count()).toBeGreaterThan(0);
    const salesBefore = (await rows('SELECT id FROM docs WHERE collection = ' + "'sales'")).length;

    await page.getByRole('button', { name: /^Signed in: / }).click();
    await page.getByRole('menuitem', { name: 'Lock the till' }).click();
    const lock = page.getByRole('dialog', { name: 'Vorna is locked' });
    await lock.waitFor();
    for (const key of ['Control+h', 'Control+Enter', 'Control+n', 'Enter']) await page.keyboard.press(key);
    // A scan while locked is typed into the password field: a wrong password, nothing sold.
    await scan(page, '6001234567890');
    await lock.getByText(/^Wrong password\./).waitFor();
    // Clicks land on the lock, never on the till's buttons beneath.
    await page.mouse.click(1100, 700);

    await lock.getByLabel('Password', { exact: true }).fill(CASHIER.password);
    await lock.getByRole('button', { name: 'Unlock' }).click();
    await lock.waitFor({ state: 'detached' });
    expect(new URL(page.url()).hash).toBe('#/pos');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await lines(page).count()).toBe(1);
    expect(await lines(page).first().textContent()).toContain('Bread');
    expect((await rows("SELECT id FROM docs WHERE collection = 'sales'")).length).toBe(salesBefore);
    await page.context().close();
  });
});
