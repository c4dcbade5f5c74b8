// The product form of a store that charges VAT: the tax group field with its note under the price,
// the group saved with the product, and codes emptied on edit cleared from the stored product. Its
// variations editor: values moved keep their variants and stock, and a new option takes the typing.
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
      ids.hat = (
        await svc.inventory.create({
          name: 'Bucket hat', price: 2000, quantity_in_stock: 0, category_id: drinks.id, SKU: 'HAT', variations: [{ name: 'Size', values: ['S', 'M'] }],
          variant_combinations: [{ combination: { Size: 'S' }, quantity_in_stock: 10 }, { combination: { Size: 'M' }, quantity_in_stock: 20, barcode_ref: '2000000000021' }],
        })
      ).id;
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

describe('the variations editor', () => {
  it('keeps a value taken off and put back as the same variant, and a new option takes what is typed at once', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, `/inventory/${ids.hat}`);
    await page.getByRole('button', { name: 'Edit product' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit product' });
    await dialog.getByRole('button', { name: /^Variations/ }).click();
    // S taken off and put back after M: the editor's way of putting M first.
    await dialog.getByRole('button', { name: 'Edit', exact: true }).click();
    await dialog.getByRole('button', { name: 'Remove S from Size' }).click();
    await dialog.getByLabel('More values for Size').fill('S');
    await dialog.getByLabel('More values for Size').press('Enter');
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await dialog.locator('tbody tr').allInnerTexts()).toEqual([expect.stringMatching(/^M\s+HAT-V2/), expect.stringMatching(/^S\s+HAT-V1/)]);

    // The cursor is in the new option's name as soon as it opens: nothing typed is lost.
    await dialog.getByRole('button', { name: 'Add another variation' }).click();
    await page.keyboard.type('Colour', { delay: 5 });
    const name = dialog.getByLabel('Name', { exact: true }).last();
    expect(await name.inputValue()).toBe('Colour');
    const add = dialog.getByRole('button', { name: 'Add variation', exact: true });
    await page.keyboard.press('Tab');
    const where = await add.boundingBox();
    // The panel came into view whole, down to its buttons.
    expect(where!.y + where!.height).toBeLessThanOrEqual(page.viewportSize()!.height);
    // Values turning into chips, as typed and as the box is left for the button, leave it in place.
    await page.keyboard.type('Black, White,', { delay: 5 });
    await dialog.getByRole('button', { name: 'Remove White' }).waitFor();
    expect(await add.boundingBox()).toEqual(where);
    // The chips are in sight with the button, not under the dialog's foot.
    const inSight = (el: Element) => {
      const r = el.getBoundingClientRect();
      return [r.top + 2, r.bottom - 2].every((y) => el.contains(document.elementFromPoint(r.left + r.width / 2, y)));
    };
    expect(await dialog.getByText('White', { exact: true }).evaluate(inSight)).toBe(true);
    await screenshot(page, 'catalogue-variation-values');
    await page.keyboard.type('Red', { delay: 5 });
    const pointer = { x: where!.x + where!.width / 2, y: where!.y + where!.height / 2 };
    await page.mouse.move(pointer.x, pointer.y);
    await page.mouse.down();
    // Pressed, the button may shrink a little; it is still the thing under the pointer.
    expect(await add.evaluate((el, p) => el.contains(document.elementFromPoint(p.x, p.y)), pointer)).toBe(true);
    await page.mouse.up();
    await screenshot(page, 'catalogue-variation-added');
    expect(await dialog.locator('tbody tr').count()).toBe(6);
    await dialog.getByRole('button', { name: 'Remove Colour' }).click();

    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('Product saved', { exact: true }).waitFor();
    expect(await dialog.getByText('This change removes variants').count()).toBe(0);
    const hat = await product(ids.hat);
    expect(hat.variant_combinations.map((v: any) => [v.combination.Size, v.sku, v.quantity_in_stock, v.barcode_ref ?? null])).toEqual([
      ['M', 'HAT-V2', 20, '2000000000021'],
      ['S', 'HAT-V1', 10, null],
    ]);
    expect(hat.quantity_in_stock).toBe(30);
    useHostFromNode(host);
    const moved = await new DbDriver().all<{ sku: string; delta: number }>('SELECT sku, delta FROM stock_movements WHERE item_id = ? ORDER BY id', [ids.hat]);
    expect(moved.map((m) => [m.sku, m.delta])).toEqual([['HAT-V1', 10], ['HAT-V2', 20]]);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
