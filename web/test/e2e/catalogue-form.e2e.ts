// The product form of a store that charges VAT: the tax group field with its note under the price,
// the group saved with the product, and codes emptied on edit cleared from the stored product.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import { setLocalTaxConfig } from '../../data/tax';
import { launchBrowser, openPage, openSignedIn, OWNER, screenshot, setUpOfflineStore, startTestHost, useHostFromNode, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
const ids: Record<string, string> = {};

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      await setLocalTaxConfig(store.engine, {
        taxes: [{ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750 }],
        groups: [
          { id: 'std', name: 'Standard', treatment: 'taxable', tax_ids: ['vat'] },
          { id: 'zero', name: 'Zero-rated food', treatment: 'zero_rated', tax_ids: [] },
        ],
        default_group_id: 'std',
        prices_include_tax: false,
      });
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const drinks = await svc.inventory.createCategory({ name: 'Drinks' });
      ids.cat = drinks.id;
      ids.coke = (await svc.inventory.create({ name: 'Coke 50cl', price: 500, quantity_in_stock: 24, category_id: drinks.id, SKU: 'COC-50CL', barcode_ref: '5449000000996' })).id;
    },
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function product(id: string): Promise<Record<string, any>> {
  useHostFromNode(host);
  const [row] = await new DbDriver().all<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND id = ?", [id]);
  return JSON.parse(row.data);
}

async function priceNote(dialog: ReturnType<Page['getByRole']>): Promise<string | null> {
  const price = dialog.getByLabel('Selling price (₦)');
  const describedBy = await price.getAttribute('aria-describedby');
  if (!describedBy) return null;
  return dialog.locator(`[id="${describedBy.split(' ')[0]}"]`).textContent();
}

describe('the product form in a store with taxes', () => {
  it('picks a tax group with the note under the price, and saves it with the product', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/inventory');
    await page.getByRole('button', { name: 'New product' }).click();
    const dialog = page.getByRole('dialog', { name: 'New product' });
    await dialog.getByLabel('Name').fill('Sweet malt 33cl');
    await dialog.getByLabel('Category').selectOption({ label: 'Drinks' });
    const tax = dialog.getByLabel('Tax', { exact: true });
    // The groups come with the tax settings, read as the dialog opens.
    await expect.poll(() => tax.locator('option').allTextContents()).toEqual(['Business default (Standard)', 'Standard', 'Zero-rated food']);
    await dialog.getByText('The price is before tax. This says which taxes are added on top of it.').waitFor();

    // The business default adds VAT on top; a zero-rated group adds nothing, so no note.
    await dialog.getByLabel('Selling price (₦)').fill('1000');
    await dialog.getByText('Customer pays ₦1,075 with VAT').waitFor();
    await dialog.getByLabel('Selling price (₦)').fill('999.99');
    await dialog.getByText('Customer pays ₦1,074.99 with VAT').waitFor();
    await screenshot(page, 'catalogue-product-tax');
    await tax.selectOption({ label: 'Zero-rated food' });
    await expect.poll(() => dialog.getByText(/Customer pays/).count()).toBe(0);
    expect(await priceNote(dialog)).toBeNull();
    await dialog.getByLabel('In stock now').fill('10');
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await page.getByText('Product added', { exact: true }).waitFor();

    useHostFromNode(host);
    const rows = await new DbDriver().all<{ id: string; data: string }>("SELECT id, data FROM docs WHERE collection = 'inventory_items'");
    const made = rows.map((r) => ({ id: r.id, ...JSON.parse(r.data) })).find((d) => d.name === 'Sweet malt 33cl');
    expect(made.tax_group_id).toBe('zero');
    ids.malt = made.id;
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('sets the group back to the business default, and clears an emptied SKU and barcode', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, `/inventory/${ids.malt}`);
    await page.getByRole('button', { name: 'Edit product' }).click();
    let dialog = page.getByRole('dialog', { name: 'Edit product' });
    await dialog.getByLabel('Tax', { exact: true }).selectOption({ label: 'Business default (Standard)' });
    await dialog.getByText('Customer pays ₦1,074.99 with VAT').waitFor();
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('Product saved', { exact: true }).waitFor();
    expect((await product(ids.malt)).tax_group_id).toBeNull();
    await page.context().close();

    const again = await openPage(browser);
    await openSignedIn(again, host, OWNER, `/inventory/${ids.coke}`);
    await again.getByRole('button', { name: 'Edit product' }).click();
    dialog = again.getByRole('dialog', { name: 'Edit product' });
    await dialog.getByRole('button', { name: /Codes/ }).click();
    expect(await dialog.getByLabel('SKU').inputValue()).toBe('COC-50CL');
    await dialog.getByLabel('SKU').fill('');
    await dialog.getByLabel('Barcode').fill('');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await again.getByText('Product saved', { exact: true }).waitFor();
    const coke = await product(ids.coke);
    expect(coke.SKU).toBe('');
    expect(coke.barcode_ref).toBe('');
    expect(again.errors).toEqual([]);
    await again.context().close();
  });
});
