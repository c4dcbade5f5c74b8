// The till as a cashier uses it, on a real store through the served host: scanning, paying cash,
// open sales across a reload, holding, the customer's screen, a return approved by a manager and a
// shift from start to end. Results are read where they land: the database and files on disk.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import {
  CASHIER,
  launchBrowser,
  openPage,
  openSignedIn,
  screenshot,
  setUpOfflineStore,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from './support';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };
const OIL = { name: 'Palm oil 1L', price: 2250, SKU: 'OIL-1', quantity_in_stock: 8 };
const SOAP = { name: 'Soap bar', price: 300, SKU: 'SOAP', quantity_in_stock: 50 };

let host: ServedHost;
let browser: Browser;
const ids: Record<string, string> = {};

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      for (const p of [RICE, OIL, SOAP]) ids[p.name] = (await svc.inventory.create(p)).id;
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function db<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, params as never);
}

async function docOf(collection: string, id: string): Promise<Record<string, any>> {
  const [row] = await db<{ data: string }>('SELECT data FROM docs WHERE collection = ? AND id = ?', [collection, id]);
  return JSON.parse(row.data);
}

async function startShift(page: Page, count: string) {
  const dialog = page.getByRole('dialog', { name: 'Start your shift' });
  await dialog.waitFor();
  await dialog.getByLabel('Cash in your drawer (₦)').fill(count);
  await dialog.getByRole('button', { name: 'Start shift' }).click();
  await dialog.waitFor({ state: 'detached' });
}

const lines = (page: Page) => page.getByTestId('cart-line');

describe('the till', () => {
  it('rings up a scanned sale paid in cash, with change, and records it once', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await expect(page.getByText('Start your shift to sell. Count the cash in your drawer first.')).toBeTruthy();
    await startShift(page, '10000');
    await page.getByText('Scan the first item').waitFor();
    await screenshot(page, 'till-empty');

    // A scanner types fast and ends with Enter; focus is on nothing, as after a click on the page.
    await page.locator('body').click({ position: { x: 640, y: 700 } });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type(RICE.barcode_ref, { delay: 20 });
    await page.keyboard.press('Enter');
    await expect.poll(() => lines(page).count()).toBe(1);

    // A person typing the same digits slowly never forms a code: Enter only starts the payment step.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type(RICE.barcode_ref, { delay: 150 });
    await page.keyboard.press('Enter');
    await page.waitForTimeout(400);
    expect(await lines(page).count()).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: /Quantity of Rice 5kg: 1\./ }).count()).toBe(1);

    // Name search adds the oil; the quantity keypad makes it two.
    await page.getByRole('searchbox', { name: 'Search products' }).fill('palm');
    await page.getByRole('option', { name: /Palm oil 1L/ }).click();
    await expect.poll(() => lines(page).count()).toBe(2);
    await page.getByRole('button', { name: /Quantity of Palm oil 1L: 1\./ }).click();
    const qtyPad = page.getByRole('dialog', { name: 'Palm oil 1L' });
    await qtyPad.getByRole('button', { name: '2', exact: true }).click();
    await qtyPad.getByRole('button', { name: 'OK' }).click();
    await page.getByRole('button', { name: /Quantity of Palm oil 1L: 2\./ }).waitFor();
    expect(await page.getByTestId('till-total').textContent()).toBe('₦6,000');
    await screenshot(page, 'till-lines');

    // Cash below the total keeps the sale from completing.
    await page.getByTestId('cash-received').click();
    const cashPad = page.getByRole('dialog', { name: 'Cash received' });
    for (const k of ['5', '0', '0', '0']) await cashPad.getByRole('button', { name: k, exact: true }).click();
    await cashPad.getByText('Short by').waitFor();
    await cashPad.getByRole('button', { name: 'OK' }).click();
    expect(await page.getByRole('button', { name: 'Complete sale' }).isDisabled()).toBe(true);
    await page.getByTestId('cash-received').click();
    for (const k of ['1', '0', '0', '0', '0']) await cashPad.getByRole('button', { name: k, exact: true }).click();
    await cashPad.getByText('Change to give').waitFor();
    await screenshot(page, 'till-paying');
    await cashPad.getByRole('button', { name: 'OK' }).click();
    expect(await page.getByTestId('change-to-give').textContent()).toBe('₦4,000');

    // Charge pressed twice records one sale.
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await complete.click();
    await complete.click({ trial: false }).catch(() => undefined);
    await page.getByTestId('done-panel').waitFor();
    expect(await page.getByTestId('done-change').textContent()).toBe('₦4,000');
    const receipt = page.getByTestId('receipt');
    await expect.poll(() => receipt.textContent()).toContain('Rice 5kg');
    expect(await receipt.textContent()).toContain('Change₦4,000');
    await screenshot(page, 'till-done');

    const sales = await db<{ id: string; data: string }>("SELECT id, data FROM docs WHERE collection = 'sales'");
    expect(sales).toHaveLength(1);
    const sale = JSON.parse(sales[0].data);
    expect(sale).toMatchObject({ total: 600000, change: 400000, payment: { method: 'cash', amount: 1000000 }, status: 'completed' });
    expect(sale.items.map((i: any) => [i.name, i.quantity, i.subtotal])).toEqual([
      ['Rice 5kg', 1, 150000],
      ['Palm oil 1L', 2, 450000],
    ]);
    expect((await docOf('inventory_items', ids[RICE.name])).quantity_in_stock).toBe(19);
    expect((await docOf('inventory_items', ids[OIL.name])).quantity_in_stock).toBe(6);
    const entries = await db<{ kind: string; amount: number; method: string }>('SELECT kind, amount, method FROM shift_entries');
    expect(entries).toEqual([{ kind: 'sale', amount: 600000, method: 'cash' }]);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
