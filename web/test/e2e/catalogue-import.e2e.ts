// Product import on a real store: a spreadsheet of a few thousand rows with some bad ones, planned
// against the products already there, applied, and the rows that could not be read saved to disk
// through the save dialog and read back.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { NOT_TEXT, readCsv } from '../../data/csv';
import { TEMPLATE_CSV } from '../../data/import';
import { DbDriver, invokeCommand } from '../../data/native';
import { launchBrowser, openPage, openSignedIn, OWNER, screenshot, setUpOfflineStore, startTestHost, useHostFromNode, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
const outDir = mkdtempSync(path.join(tmpdir(), 'vorna-import-'));
const ROWS = 3000;

// Rows 2..3001: every 500th row has a price that is not a number and every 700th a negative stock;
// "Product 7" comes twice; "Rice 50kg" is already in the store at another price; "Gift tee" would
// take a code a variant of "Tee" already carries.
function spreadsheet(): string {
  const lines = ['Product,Price (NGN),Qty,Category,Unit,Notes,Barcode'];
  for (let i = 1; i <= ROWS; i++) {
    const price = i % 500 === 0 ? 'call us' : `"₦${(1000 + i).toLocaleString('en-NG')}.50"`;
    const stock = i % 700 === 0 ? '-2' : String(i % 40);
    lines.push(`Product ${i},${price},${stock},${i % 2 ? 'Drinks' : 'Snacks'},pcs,,`);
  }
  lines.push('product 7,1500,1,Drinks,,,');
  lines.push('Rice 50kg,"NGN 72,000",,Grains,bag,,');
  lines.push('Gift tee,2500,1,Drinks,,,tee-v1');
  return lines.join('\r\n') + '\r\n';
}

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const grains = await svc.inventory.createCategory({ name: 'Grains' });
      await svc.inventory.create({ name: 'Rice 50kg', price: 68000, quantity_in_stock: 4, category_id: grains.id });
      const tee = await svc.inventory.create({
        name: 'Tee', price: 3000, quantity_in_stock: 0, category_id: grains.id, SKU: 'TEE',
        variations: [{ name: 'Size', values: ['M'] }], variant_combinations: [{ combination: { Size: 'M' }, quantity_in_stock: 0 }],
      });
      await svc.inventory.update({ id: tee.id, variant_combinations: [{ combination: { Size: 'M' }, sku: 'TEE-V1' }] });
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function products(): Promise<Record<string, any>[]> {
  useHostFromNode(host);
  const rows = await new DbDriver().all<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items'");
  return rows.map((r) => JSON.parse(r.data));
}

async function openAt(route: string): Promise<Page & { errors: string[] }> {
  const page = await openPage(browser);
  await openSignedIn(page, host, OWNER, route);
  return page;
}

describe('importing products from a spreadsheet', () => {
  it('previews, imports a few thousand rows, and saves the problem rows to a file', async () => {
    const page = await openAt('/inventory');
    await page.getByRole('table', { name: 'Products' }).getByText('Rice 50kg').waitFor();
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    await dialog.getByRole('button', { name: 'Choose a file' }).waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, 'catalogue-import-choose');

    await dialog.getByLabel('Product file').setInputFiles({ name: 'stock list.csv', mimeType: 'text/csv', buffer: Buffer.from(spreadsheet()) });
    await dialog.getByText('3,003 rows found', { exact: false }).waitFor();
    // 6 prices that are not numbers, 4 negative stocks, one duplicate name and a variant's code.
    await dialog.getByText('2,990 will be added').waitFor();
    await dialog.getByText('1 will be updated').waitFor();
    await dialog.getByText('12 have problems and will be skipped').waitFor();
    await dialog.getByText('Name (from "Product") · Price (from "Price (NGN)") · Stock (from "Qty") · Category · Unit · Barcode · Not used: Notes').waitFor();
    const table = dialog.getByRole('table', { name: 'What the file would do' });
    await table.getByRole('row', { name: /^2 Product 1 ₦1,001\.50 1 Add$/ }).waitFor();
    await dialog.getByText('First 8 of 3,003 rows').waitFor();
    await dialog.getByText('Line 501 (Product 500): the price is not a number').waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, 'catalogue-import-preview');

    // Not updating existing products turns the update into "left alone".
    await dialog.getByLabel(/Update them from the file/).uncheck();
    await dialog.getByText('1 left as they are').waitFor();
    await dialog.getByLabel(/Update them from the file/).check();
    await dialog.getByRole('button', { name: 'Import: add 2,990, update 1' }).click();

    const done = page.getByRole('dialog', { name: 'Import finished' });
    await done.waitFor({ timeout: 85_000 });
    await done.getByText('Imported 2990 products. Updated 1 product. 12 rows could not be read: Line 501 (Product 500)', { exact: false }).waitFor();
    await done.getByText('Rows that were not imported').waitFor();
    await done.getByText('and 6 more').waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, 'catalogue-import-result');

    const target = path.join(outDir, 'problems.csv');
    useHostFromNode(host);
    await invokeCommand('host_dialog_push', { path: target });
    await done.getByRole('button', { name: 'Download the rows with problems (CSV)' }).click();
    await page.getByText(/Saved to /).waitFor();
    const text = readFileSync(target, 'utf8');
    expect(text.startsWith('\uFEFF')).toBe(true);
    const rows = readCsv(text);
    expect(rows[0]).toEqual(['Product', 'Price (NGN)', 'Qty', 'Category', 'Unit', 'Notes', 'Barcode', 'Problem']);
    expect(rows).toHaveLength(13);
    expect(rows[1]).toEqual(['Product 500', 'call us', '20', 'Snacks', 'pcs', '', '', 'The price is not a number']);
    expect(rows.find((r) => r[0] === 'product 7')?.[7]).toBe('The same product as line 8');
    expect(rows.find((r) => r[0] === 'Product 700')?.[7]).toBe('A number is not valid (stock must be a whole number)');
    expect(rows.find((r) => r[0] === 'Gift tee')?.[7]).toBe('The barcode tee-v1 is already on Tee (M)');

    await done.getByRole('button', { name: 'Done' }).click();
    const all = await products();
    expect(all).toHaveLength(2992);
    const p1234 = all.find((p) => p.name === 'Product 1234')!;
    expect(p1234).toMatchObject({ price: 223450, quantity_in_stock: 34, unit_of_measure: 'pcs' });
    // The price moved; the stock of a product already here stays as it was.
    expect(all.find((p) => p.name === 'Rice 50kg')).toMatchObject({ price: 7200000, quantity_in_stock: 4 });
    await page.close();
  }, 120_000);

  it('saves the template as it stands, and refuses a spreadsheet and a file without the needed columns', async () => {
    const page = await openAt('/inventory');
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    const target = path.join(outDir, 'template.csv');
    useHostFromNode(host);
    await invokeCommand('host_dialog_push', { path: target });
    await dialog.getByRole('button', { name: 'Save template' }).click();
    await page.getByText(/Saved to /).waitFor();
    expect(readFileSync(target, 'utf8')).toBe(TEMPLATE_CSV);

    const picker = dialog.getByLabel('Product file');
    await picker.setInputFiles({ name: 'Stock.XLSX', mimeType: 'application/octet-stream', buffer: Buffer.from('PK\u0003\u0004') });
    await dialog
      .getByText('Excel files cannot be read without an internet connection. In Excel choose Save As, then CSV, and choose that file.')
      .waitFor();
    await picker.setInputFiles({ name: 'wrong.csv', mimeType: 'text/csv', buffer: Buffer.from('Product Name,Selling Price (NGN)\r\nRice,100\r\n') });
    await dialog.getByText('The first row must name the columns. At least a Name column and a Price column are needed.').waitFor();
    expect(await dialog.getByRole('button', { name: 'Import' }).isDisabled()).toBe(true);
    // Another file starts again from the choice.
    await dialog.getByRole('button', { name: 'Choose another file' }).click();
    await dialog.getByRole('button', { name: 'Choose a file' }).waitFor();
    // A file larger than an import takes is refused with its size, before it is read. It is made
    // in the page, as a chosen file would arrive there.
    await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>('input[aria-label="Product file"]')!;
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(21 * 1024 * 1024)], 'everything.csv', { type: 'text/csv' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await dialog
      .getByText('This file is 21 MB. An import takes files of up to 20 MB: split it into smaller files and import them one after another.')
      .waitFor();
    expect(await dialog.getByRole('button', { name: 'Import' }).isDisabled()).toBe(true);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it('reads each file a spreadsheet saves in its own encoding, says how, and stores the names as written', async () => {
    const page = await openAt('/inventory');
    const table = (tag: string, sep = ',') => [`Name${sep}Price`, `Café au lait ${tag}${sep}1500`, `Mama’s pie ${tag}${sep}900`].join('\r\n') + '\r\n';
    const mark = (...bytes: number[]) => Buffer.from(bytes);
    const cp1252 = (s: string) => Buffer.from(s.replace(/’/g, '\x92'), 'latin1');
    const UTF16 = 'Read as UTF-16 text, the way a spreadsheet saves "Unicode text".';
    const cases: [string, Buffer, string | null][] = [
      ['A', Buffer.from(table('A')), null],
      ['B', Buffer.concat([mark(0xef, 0xbb, 0xbf), Buffer.from(table('B'))]), null],
      ['C', Buffer.concat([mark(0xff, 0xfe), Buffer.from(table('C', '\t'), 'utf16le')]), `${UTF16} The columns are separated by tabs.`],
      ['D', Buffer.concat([mark(0xfe, 0xff), Buffer.from(table('D'), 'utf16le').swap16()]), UTF16],
      ['E', cp1252(table('E')), 'Read as Windows-1252 text, the way a spreadsheet saves a plain CSV.'],
      ['F', Buffer.from(table('F', '\t')), 'The columns are separated by tabs.'],
    ];
    for (const [tag, buffer, note] of cases) {
      await page.getByRole('button', { name: 'Import' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Import products' });
      await dialog.getByLabel('Product file').setInputFiles({ name: `prices ${tag}.csv`, mimeType: 'text/csv', buffer });
      await dialog.getByRole('table', { name: 'What the file would do' }).getByRole('row', { name: `3 Mama’s pie ${tag} ₦900 0 Add` }).waitFor();
      if (note) await dialog.getByText(note, { exact: true }).waitFor();
      else expect(await dialog.getByText(/^Read as |separated by tabs/).count()).toBe(0);
      if (tag === 'E') await screenshot(page, 'catalogue-import-windows-1252');
      await dialog.getByRole('button', { name: 'Import: add 2' }).click();
      const done = page.getByRole('dialog', { name: 'Import finished' });
      await done.getByText('Imported 2 products.', { exact: true }).waitFor();
      await done.getByRole('button', { name: 'Done' }).click();
      await done.waitFor({ state: 'hidden' });
    }

    // Neither UTF-8 nor Windows-1252 (0x81 is no letter there): refused before anything is read.
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    await dialog.getByLabel('Product file').setInputFiles({ name: 'odd.csv', mimeType: 'text/csv', buffer: Buffer.from('Name,Price\r\nCaf\x81\xe9,1\r\n', 'latin1') });
    await dialog.getByText(NOT_TEXT).waitFor();
    expect(await dialog.getByRole('button', { name: 'Import' }).isDisabled()).toBe(true);
    expect(page.errors).toEqual([]);
    await page.close();

    const names = (await products()).map((p) => String(p.name));
    for (const [tag] of cases) expect(names).toEqual(expect.arrayContaining([`Café au lait ${tag}`, `Mama’s pie ${tag}`]));
    expect(names.filter((n) => /\uFFFD|Caf\u0081/.test(n))).toEqual([]);
  }, 90_000);

  it('reads a semicolon "CSV" with decimal commas, and names the line of a UTF-8 file written another way', async () => {
    const page = await openAt('/inventory');
    const semicolons = Buffer.from('Name;Price;Stock\r\nCafé au lait G;1.500,50;3\r\nMama’s pie G;900;2\r\n');
    const mixed = Buffer.concat([Buffer.from('Name,Price\r\nCafé au lait H,1500\r\n'), Buffer.from('Caf\xe9 mix H,700\r\n', 'latin1'), Buffer.from('Mama’s pie H,900\r\n')]);
    const cases: [string, Buffer, string, string, string][] = [
      ['G', semicolons, '2 Café au lait G ₦1,500.50 3 Add', 'The columns are separated by semicolons, and a comma in a number is its decimal point.', 'Imported 2 products.'],
      [
        'H',
        mixed,
        '3 Caf\uFFFD mix H Problem This line is not written as UTF-8 like the rest of the file, so its letters would come out wrong: type them again in the file, or save the whole file as "CSV UTF-8", and import it again',
        'Read as UTF-8 text, except for lines written another way: those are not imported.',
        'Imported 2 products. 1 row could not be read: Line 3 (Caf\uFFFD mix H): this line is not written as UTF-8 like the rest of the file, so its letters would come out wrong: type them again in the file, or save the whole file as "CSV UTF-8", and import it again, skipped.',
      ],
    ];
    for (const [tag, buffer, row, note, summary] of cases) {
      await page.getByRole('button', { name: 'Import' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Import products' });
      await dialog.getByLabel('Product file').setInputFiles({ name: `prices ${tag}.csv`, mimeType: 'text/csv', buffer });
      await dialog.getByRole('table', { name: 'What the file would do' }).getByRole('row', { name: row }).waitFor();
      await dialog.getByText(note, { exact: true }).waitFor();
      if (tag === 'H') await screenshot(page, 'catalogue-import-mixed-encoding');
      await dialog.getByRole('button', { name: 'Import: add 2' }).click();
      const done = page.getByRole('dialog', { name: 'Import finished' });
      await done.getByText(summary, { exact: true }).waitFor();
      await done.getByRole('button', { name: 'Done' }).click();
      await done.waitFor({ state: 'hidden' });
    }
    expect(page.errors).toEqual([]);
    await page.close();
    const stored = (await products()).filter((p) => / [GH]$/.test(String(p.name))).map((p) => [p.name, p.price]);
    expect(stored.sort()).toEqual([
      ['Café au lait G', 150050],
      ['Café au lait H', 150000],
      ['Mama’s pie G', 90000],
      ['Mama’s pie H', 90000],
    ]);
  }, 90_000);

  it('tells of an import that a crash stopped part way when the import is opened again', async () => {
    // What an import leaves in the store while it runs, as a kill would leave it.
    useHostFromNode(host);
    await new DbDriver().run("INSERT INTO meta (key, value) VALUES ('import_progress', ?)", [JSON.stringify({ done: 1200, total: 5000 })]);
    const page = await openAt('/inventory');
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    await dialog.getByText('The last import stopped after 1,200 of 5,000 rows. Importing the same file again adds the rest.').waitFor();
    await screenshot(page, 'catalogue-import-stopped');
    await page.close();
    useHostFromNode(host);
    await new DbDriver().run("DELETE FROM meta WHERE key = 'import_progress'");
  });
});
