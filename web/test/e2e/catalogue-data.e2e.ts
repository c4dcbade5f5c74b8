// Catalogue data that a careless save cannot spoil: variants keep their codes and stock through an
// edit, numbers are read strictly, a code belongs to one product, categories are changed from
// their chips, a deleted product stays gone, and long names keep every screen usable.
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import { launchBrowser, OWNER, screenshot, type ServedHost, setUpOfflineStore, signedInPage, startTestHost, useHostFromNode } from './support';
import { SharedPage } from './support/session';

let host: ServedHost;
let browser: Browser;
const ids: Record<string, string> = {};
const LONG_NAME = `Extra${'long'.repeat(1248)}`.slice(0, 5000);

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const drinks = await svc.inventory.createCategory({ name: 'Drinks' });
      await svc.inventory.createCategory({ name: 'Snacks' });
      await svc.inventory.createCategory({ name: 'Empty shelf' });
      ids.drinks = drinks.id;
      ids.coke = (await svc.inventory.create({ name: 'Coke 50cl', price: 500, quantity_in_stock: 24, category_id: drinks.id, barcode_ref: '5449000000996' })).id;
      ids.tee = (
        await svc.inventory.create({
          name: 'Tee', price: 3000, quantity_in_stock: 0, category_id: drinks.id, SKU: 'TEE',
          variations: [{ name: 'Size', values: ['S', 'M', 'L'] }],
          variant_combinations: ['S', 'M', 'L'].map((size, i) => ({ combination: { Size: size }, quantity_in_stock: [2, 2, 6][i] })),
        })
      ).id;
      ids.gone = (await svc.inventory.create({ name: 'Gone soon', price: 100, quantity_in_stock: 3, category_id: drinks.id })).id;
      ids.long = (await svc.inventory.create({ name: LONG_NAME, price: 100, quantity_in_stock: 7, category_id: drinks.id })).id;
      ids.caps = (await svc.inventory.create({ name: '🧢🧢🧢', price: 100, quantity_in_stock: 1, category_id: drinks.id })).id;
    },
  });
}, 120_000);

// Every test here needs only the owner signed in on a screen of the catalogue: they take turns on
// one window.
const shared = new SharedPage({
  open: (path) => signedInPage(browser, host, OWNER, path),
  rest: { path: '/settings/help', heading: 'Help and support' },
});

afterAll(async () => {
  await shared.close();
  await browser?.close();
  await host?.stop();
});

async function rows<T = Record<string, any>>(sql: string, params: unknown[] = []): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, params);
}

async function product(id: string): Promise<Record<string, any> | null> {
  const [row] = await rows<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND id = ?", [id]);
  return row ? JSON.parse(row.data) : null;
}

async function commandCount(): Promise<number> {
  return Number((await rows<{ n: number }>('SELECT COUNT(*) AS n FROM commands'))[0].n);
}

const sizes = (doc: Record<string, any> | null) => (doc?.variant_combinations ?? []).map((v: any) => [v.combination.Size, v.sku, v.quantity_in_stock]);

async function fieldError(dialog: ReturnType<Page['getByRole']>, label: string): Promise<string | null> {
  const box = dialog.getByLabel(label, { exact: true });
  const describedBy = await box.getAttribute('aria-describedby');
  if (!describedBy || (await box.getAttribute('aria-invalid')) !== 'true') return null;
  return dialog.locator(`[id="${describedBy.split(' ')[0]}"]`).textContent();
}

// On screen as it stands, without scrolling: inside the window and the topmost thing at its middle.
function inSight(target: ReturnType<Page['getByRole']>): Promise<boolean> {
  return target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= 0 && r.bottom <= window.innerHeight && !!hit && el.contains(hit);
  });
}

describe('catalogue data', () => {
  it('keeps each variant its SKU and stock when one is removed and another added in the same save', async () => {
    const page = await shared.at(`/inventory/${ids.tee}`);
    await page.getByRole('button', { name: 'Edit product' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit product' });
    const save = dialog.getByRole('button', { name: 'Save changes' });
    // Nothing changed yet: nothing to save.
    expect(await save.isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: /^Variations/ }).click();
    await dialog.getByRole('button', { name: 'Edit', exact: true }).click();
    await dialog.getByRole('button', { name: 'Remove S from Size' }).click();
    await dialog.getByLabel('More values for Size').fill('XL');
    await dialog.getByLabel('More values for Size').press('Enter');
    await save.click();
    await dialog.getByText('This change removes variants that exist today').waitFor();
    await dialog.getByRole('button', { name: 'Yes, remove them and save' }).click();
    await page.getByText('Product saved', { exact: true }).waitFor();
    const after = await product(ids.tee);
    expect(sizes(after)).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 0]]);
    expect(after?.quantity_in_stock).toBe(8);

    // Saved again unchanged in its variants, the stock stays where it was.
    await page.getByRole('button', { name: 'Edit product' }).click();
    await dialog.getByLabel('Name', { exact: true }).fill('Tee shirt');
    await save.click();
    await page.getByText('Product saved', { exact: true }).waitFor();
    expect(sizes(await product(ids.tee))).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 0]]);

    // Stock typed for XL lands on XL.
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Add stock' }).click();
    const add = page.getByRole('dialog', { name: 'Add stock' });
    await add.getByLabel('Which variant came in?').selectOption({ label: 'XL (0 in stock)' });
    await add.getByLabel('How many came in?').fill('5');
    await add.getByRole('button', { name: 'Add stock' }).click();
    await page.getByText('Stock added', { exact: true }).waitFor();
    const restocked = await product(ids.tee);
    expect(sizes(restocked)).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 5]]);
    expect(restocked?.quantity_in_stock).toBe(13);
    expect(page.errors).toEqual([]);
  });

  it('refuses numbers that are not plain amounts on the field, and a code another product carries', async () => {
    const page = await shared.at('/inventory');
    await page.getByRole('button', { name: 'New product' }).click();
    const dialog = page.getByRole('dialog', { name: 'New product' });
    await dialog.getByLabel('Name', { exact: true }).fill('Free lunch');
    await dialog.getByLabel('Category').selectOption({ label: 'Drinks' });
    const before = await commandCount();
    const cases: [string, string, string][] = [
      ['Selling price (₦)', 'Infinity', 'Enter the selling price (0 or more).'],
      ['Selling price (₦)', '0x1A', 'Enter the selling price (0 or more).'],
      ['Selling price (₦)', '1e3', 'Enter the selling price (0 or more).'],
      ['Selling price (₦)', '1,2,3', 'Enter the selling price (0 or more).'],
      ['Selling price (₦)', '12345678901234567890', 'The selling price can be at most ₦1,000,000,000.'],
      ['Selling price (₦)', '0.001', 'The selling price can have at most two places after the point.'],
      ['In stock now', '1000001', 'Stock can be at most 1,000,000.'],
    ];
    for (const [label, typed, message] of cases) {
      await dialog.getByLabel('Selling price (₦)').fill(label === 'Selling price (₦)' ? typed : '100');
      await dialog.getByLabel('In stock now').fill(label === 'In stock now' ? typed : '1');
      await dialog.getByRole('button', { name: 'Add product' }).click();
      await expect.poll(() => fieldError(dialog, label), { message: typed }).toBe(message);
    }
    await screenshot(page, 'catalogue-product-strict-number');
    expect(await commandCount()).toBe(before);

    await dialog.getByLabel('Selling price (₦)').fill('1,500.50');
    await dialog.getByLabel('In stock now').fill('3');
    await dialog.getByRole('button', { name: /^Codes/ }).click();
    await dialog.getByLabel('Barcode').fill(' 5449000000996 ');
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await page.getByText('The barcode 5449000000996 is already on Coke 50cl. A code can be on one product only.').waitFor();
    expect(await commandCount()).toBe(before);

    await dialog.getByLabel('Barcode').fill('');
    await dialog.getByRole('button', { name: 'Save and add another' }).click();
    await page.getByText('Product added. Add the next one.').waitFor();
    const [made] = await rows<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND json_extract(data, '$.name') = 'Free lunch'");
    expect(JSON.parse(made.data)).toMatchObject({ price: 150050, quantity_in_stock: 3 });
    // The next product starts from an empty form, with no message left over from the last one.
    const name = dialog.getByLabel('Name', { exact: true });
    await expect.poll(() => name.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await name.inputValue()).toBe('');
    expect(await dialog.getByLabel('Selling price (₦)').inputValue()).toBe('');
    expect(await fieldError(dialog, 'Selling price (₦)')).toBeNull();
    expect(await dialog.getByLabel('Category').inputValue()).toBe('');
    expect(page.errors).toEqual([]);
  });

  it('takes only plain whole numbers when stock comes in or is counted, and records nothing for the rest', async () => {
    const page = await shared.at(`/inventory/${ids.coke}`);
    await page.getByRole('button', { name: 'Edit product' }).waitFor();
    const dialogs: [string, string, string, string, [string, string][]][] = [
      ['Add stock', 'How many came in?', 'Add stock', '150', [['', 'Type a number.']]],
      ['Count stock', 'How many do you have now?', 'Save count', '20', []],
    ];
    const refused: [string, string][] = [
      ['1e3', 'Type a whole number, like 12.'],
      ['0x1A', 'Type a whole number, like 12.'],
      ['Infinity', 'Type a whole number, like 12.'],
      ['2.5', 'Type a whole number, like 12.'],
      ['1,2,3', 'Type a whole number, like 12.'],
      ['-4', 'The number cannot be below 0.'],
      ['100000000', 'The number can be at most 1,000,000.'],
    ];
    for (const [title, label, button, good, own] of dialogs) {
      const before = await commandCount();
      await page.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: title }).click();
      const dialog = page.getByRole('dialog', { name: title });
      for (const [typed, message] of [...refused, ...own]) {
        await dialog.getByLabel(label).fill(typed);
        await dialog.getByLabel(label).blur();
        await expect.poll(() => fieldError(dialog, label), { message: `${title}: ${typed}` }).toBe(message);
        expect(await dialog.getByRole('button', { name: button }).isDisabled(), `${title}: ${typed}`).toBe(true);
      }
      expect(await commandCount()).toBe(before);
      await dialog.getByLabel(label).fill(good);
      await dialog.getByRole('button', { name: button }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    // 24 + 150 came in, then the shelf was counted at 20.
    await expect.poll(async () => (await product(ids.coke))?.quantity_in_stock).toBe(20);
    const moved = await rows<{ delta: number; quantity_after: number }>('SELECT delta, quantity_after FROM stock_movements WHERE item_id = ? ORDER BY id', [ids.coke]);
    expect(moved.map((m) => [m.delta, m.quantity_after])).toEqual([[24, 24], [150, 174], [-154, 20]]);
    expect(page.errors).toEqual([]);
  });

  it('refuses a text file named as a picture', async () => {
    const page = await shared.at('/inventory');
    await page.getByRole('button', { name: 'New product' }).click();
    const dialog = page.getByRole('dialog', { name: 'New product' });
    await dialog.getByRole('button', { name: /^Description and picture/ }).click();
    await dialog.locator('input[type=file]').setInputFiles({ name: 'shelf.png', mimeType: 'image/png', buffer: Buffer.from('this is not a picture') });
    await page.getByText('That file is not a picture. Choose a PNG, JPG, WebP or SVG image.').waitFor();
    expect(await dialog.locator('img').count()).toBe(0);
  });

  it('changes categories from their chips: counts, a dashed empty one, delete asked first, an unchanged name sends nothing', async () => {
    const page = await shared.at('/inventory');
    await page.getByRole('button', { name: 'Categories' }).click();
    const dialog = page.getByRole('dialog', { name: 'Categories' });
    await dialog.getByText('Click one to rename or delete it.').waitFor();
    await dialog.getByText('A dashed chip has no products in it.').waitFor();
    const drinks = dialog.getByRole('button', { name: /^Drinks/ });
    await expect.poll(() => drinks.textContent()).toMatch(/^Drinks\d+$/);
    const empty = dialog.getByRole('button', { name: /^Empty shelf/ });
    await expect.poll(() => empty.textContent()).toBe('Empty shelf0');
    expect(await empty.evaluate((el) => getComputedStyle(el).borderStyle)).toBe('dashed');
    expect(await drinks.evaluate((el) => getComputedStyle(el).borderStyle)).toBe('solid');
    await screenshot(page, 'catalogue-categories');

    const before = await commandCount();
    await drinks.click();
    const panel = page.getByRole('dialog', { name: 'Drinks' });
    await panel.getByText(/products? use it\. Move them to another category to delete it\./).waitFor();
    await panel.getByLabel('Name').press('Enter');
    await panel.waitFor({ state: 'detached' });
    expect(await commandCount()).toBe(before);

    await drinks.click();
    await panel.getByLabel('Name').fill('  ');
    await panel.getByRole('button', { name: 'Save' }).click();
    await panel.getByText('Type a name.').waitFor();
    await panel.getByLabel('Name').fill('SNACKS');
    await panel.getByLabel('Name').press('Enter');
    await panel.getByText('There is already a category called Snacks.').waitFor();
    await panel.press('Escape');
    await panel.waitFor({ state: 'detached' });
    expect(await page.getByRole('dialog', { name: 'Categories' }).count()).toBe(1);

    await empty.click();
    const emptyPanel = page.getByRole('dialog', { name: 'Empty shelf' });
    await emptyPanel.getByText('No products in it.').waitFor();
    await emptyPanel.getByRole('button', { name: 'Delete' }).click();
    await emptyPanel.getByText('Delete Empty shelf?').waitFor();
    expect(await commandCount()).toBe(before);
    await emptyPanel.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Empty shelf deleted', { exact: true }).waitFor();
    expect(await rows("SELECT id FROM docs WHERE collection = 'categories' AND json_extract(data, '$.name') = 'empty shelf'")).toEqual([]);
    expect(await commandCount()).toBe(before + 1);
    expect(page.errors).toEqual([]);
  });

  it('says no product matches a search that finds nothing, even with the stock filter on', async () => {
    const page = await shared.at('/inventory?stock=low');
    await page.getByText('Nothing is running low').waitFor();
    await page.getByLabel('Search products').fill('zzz');
    await page.getByText('No products match').waitFor();
  });

  it('shows a deleted product reached again with Back as gone, with nothing to do to it', async () => {
    const page = await shared.at('/inventory');
    await page.getByRole('cell', { name: 'Gone soon' }).click();
    await page.getByRole('heading', { name: 'Gone soon' }).waitFor();
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete product' }).click();
    await page.getByRole('dialog', { name: 'Delete Gone soon?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('heading', { name: 'Inventory' }).waitFor();
    await page.goBack();
    await page.getByText("This product isn't here").waitFor();
    expect(await page.getByRole('button', { name: 'Edit product' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'More' }).count()).toBe(0);
    expect(await product(ids.gone)).toBeNull();
  });

  it('shows the product dialogs\' buttons on opening, and takes a scanned barcode in the Codes group', async () => {
    const page = await shared.at('/inventory');
    const dialog = page.getByRole('dialog', { name: 'New product' });
    for (const [width, height] of [[1024, 768], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.getByRole('button', { name: 'New product' }).click();
      await dialog.getByRole('button', { name: 'Add product' }).waitFor();
      await screenshot(page, width === 1280 ? 'catalogue-new-product-open' : `catalogue-new-product-open-${width}`);
      for (const name of ['Add product', 'Save and add another', /^Codes/]) {
        expect(await inSight(dialog.getByRole('button', { name })), `${String(name)} at ${width}x${height}`).toBe(true);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }

    await page.getByRole('button', { name: 'New product' }).click();
    await dialog.getByLabel('Name', { exact: true }).fill('Peak milk tin');
    await dialog.getByLabel('Category').selectOption({ label: 'Drinks' });
    await dialog.getByLabel('Selling price (₦)').fill('1200');
    await dialog.getByRole('button', { name: /^Codes/ }).click();
    // The cursor waits in the barcode box; the scanner's closing Enter saves nothing.
    const barcode = dialog.getByLabel('Barcode');
    await expect.poll(() => barcode.evaluate((el) => el === document.activeElement)).toBe(true);
    const before = await commandCount();
    // A save would start from the Enter itself, in the same task as the key: the form's submit,
    // or a press of its button. Both are watched for, and a task the page runs after the key's
    // says when they would have come.
    await page.evaluate(() => {
      const w = window as unknown as { fromEnter: string[] };
      w.fromEnter = [];
      for (const type of ['submit', 'click']) document.addEventListener(type, () => w.fromEnter.push(type), true);
    });
    await page.keyboard.type('6151100010011', { delay: 5 });
    await page.keyboard.press('Enter');
    const fromEnter = await page.evaluate(() => new Promise<string[]>((done) => setTimeout(() => done((window as unknown as { fromEnter: string[] }).fromEnter), 0)));
    expect(fromEnter).toEqual([]);
    expect([await barcode.inputValue(), await commandCount(), await dialog.isVisible()]).toEqual(['6151100010011', before, true]);
    expect(await inSight(dialog.getByRole('button', { name: 'Add product' }))).toBe(true);
    await screenshot(page, 'catalogue-new-product-codes');
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await page.getByText('Product added', { exact: true }).waitFor();
    const [made] = await rows<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND json_extract(data, '$.name') = 'Peak milk tin'");
    expect(JSON.parse(made.data)).toMatchObject({ barcode_ref: '6151100010011', price: 120000 });

    // Editing a product with a very long name: the name is cut in the heading, the save in sight.
    await page.goto(`${host.base}/#/inventory/${ids.long}`);
    await page.getByRole('button', { name: 'Edit product' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit product' });
    const save = edit.getByRole('button', { name: 'Save changes' });
    expect([await inSight(save), await save.isDisabled()]).toEqual([true, true]);
    expect((await edit.getByTitle(LONG_NAME).boundingBox())!.height).toBeLessThan(60);
    await screenshot(page, 'catalogue-edit-product-long-name');
    await edit.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete product' }).click();
    const ask = page.getByRole('dialog', { name: `Delete ${LONG_NAME}?` });
    expect([await inSight(ask.getByRole('button', { name: 'Delete' })), await inSight(ask.getByRole('button', { name: 'Keep' }))]).toEqual([true, true]);
    await ask.getByRole('button', { name: 'Keep' }).click();
    expect(page.errors).toEqual([]);
  });

  it('saves the barcode of a product named at great length, or in emoji alone, under a name the folder takes', async () => {
    const downloads = path.join(host.root, 'home', 'Downloads');
    const barcodes = () => (existsSync(downloads) ? readdirSync(downloads).filter((n) => n.endsWith('barcode.svg')) : []);
    for (const id of [ids.long, ids.caps]) {
      const page = await shared.at(`/inventory/${id}`);
      const before = barcodes().length;
      await page.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Show barcode' }).click();
      const dialog = page.getByRole('dialog', { name: 'Barcode' });
      await dialog.getByRole('button', { name: 'Save image' }).click();
      await expect.poll(() => barcodes().length).toBe(before + 1);
      await dialog.getByRole('button', { name: 'Done' }).click();
      expect(await page.getByText('Could not save the file. Nothing was saved.').count()).toBe(0);
      expect(page.errors).toEqual([]);
    }
    const long = barcodes().find((n) => n.startsWith('Extralong'));
    expect(long).toMatch(/^Extralong(long)*…(long)+ barcode\.svg$/);
    expect(Buffer.byteLength(long!)).toBeLessThanOrEqual(200);
    expect(barcodes()).toContain('barcode.svg');
  });

  it('keeps a 5,000-character name inside the product page and the movements list', async () => {
    const page = await shared.at(`/inventory/${ids.long}`);
    await page.getByRole('button', { name: 'Edit product' }).waitFor();
    const title = page.getByRole('heading', { level: 1 });
    expect(await title.getAttribute('title')).toBe(LONG_NAME);
    const edit = await page.getByRole('button', { name: 'Edit product' }).boundingBox();
    expect(edit && edit.x + edit.width <= 1280 && edit.y + edit.height <= 800).toBe(true);
    expect((await title.boundingBox())!.height).toBeLessThan(80);
    // The stock history shows the whole time.
    const time = page.getByRole('table', { name: 'Stock history' }).locator('tbody td').first();
    await time.waitFor();
    expect(await time.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await screenshot(page, 'catalogue-product-long-name');

    await page.goto(`${host.base}/#/inventory/movements`);
    const table = page.getByRole('table', { name: 'Stock changes' });
    await table.getByRole('link', { name: LONG_NAME }).waitFor();
    const frame = await page.locator('[data-page]').boundingBox();
    for (const header of ['What happened', 'Who', 'Change', 'Left after']) {
      const box = await table.getByRole('columnheader', { name: header }).boundingBox();
      expect(box!.x + box!.width, header).toBeLessThanOrEqual(frame!.x + frame!.width);
    }
    expect(await table.getByRole('link', { name: LONG_NAME }).getAttribute('title')).toBe(LONG_NAME);
    await screenshot(page, 'catalogue-movements');
    expect(page.errors).toEqual([]);
  });
});
