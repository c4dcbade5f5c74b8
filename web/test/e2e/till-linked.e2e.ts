// The till of a computer linked to a Vorna account, against the cloud stand-in: a transfer matched
// to the deposit that paid it, no taxes while none have come down to this computer, and the online
// orders list with its filter, search, late chip and export.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DbDriver } from '../../data/native';
import { moneyOf } from '../cloud/money';
import { bookOf } from '../cloud/orders';
import { dismissToasts } from './door/helpers';
import type { OrderRecord } from '../cloud/shapes';
import { forgetLoadedData, hashPath, launchBrowser, openLinkedFrame, openPage, screenshot, setUpLinkedStore, startTestHost, useHostFromNode, type LinkedStore, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;
let page: Page & { errors: string[] };

const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();
// Each test moves on within the one window, as a person would, but arrives as on a page opened
// afresh: what an earlier test read (the deposits list among it) is forgotten, so a screen reads
// it now instead of showing the old copy until its next periodic look.
const go = async (p: string) => {
  await forgetLoadedData(page);
  await page.evaluate((to) => (window.location.hash = `#${to}`), p);
};

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  const { cloud, businessId: b } = linked;
  cloud.state.cloudUpsert(b, 'inventory_items', 'bread', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  // The business has a VAT on the cloud, but no tax configuration has come down to this computer.
  cloud.state.business(b).taxes = { taxes: [{ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750 }], groups: [], default_group_id: null, prices_include_tax: false };
  browser = await launchBrowser();
  page = await openPage(browser);
  // The shop matches transfers against the deposits its wallet receives.
  await page.addInitScript(() => localStorage.setItem('vorna.till', JSON.stringify({ matchTransfers: true })));
  await openLinkedFrame(page, host);
}, 150_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

describe('a transfer at the till of a linked computer', () => {
  it('matches the deposit of the exact amount made since the sale switched to transfer, with no taxes added', async () => {
    const deposits = moneyOf(linked.cloud.state, linked.businessId).deposits;
    const deposit = (id: string, amount: number, at: string, sender: string) =>
      deposits.push({ id, created_at: at, sender_name: sender, amount, currency: 'NGN', reference: `TRF-${id}` });
    // Too old for this sale, the wrong amount, and the one that paid for it.
    deposit('old', 3000, minutesAgo(30), 'Early Bird');
    deposit('odd', 2999.5, minutesAgo(0.5), 'Near Miss');
    deposit('paid', 3000, minutesAgo(0.5), 'Amaka Obi');

    await go('/pos');
    // A new store asks for shifts from its first day, so the till asks the cashier to start one.
    const shift = page.getByRole('dialog', { name: 'Start your shift' });
    await shift.getByLabel('Cash in your drawer (₦)').fill('5000');
    await shift.getByRole('button', { name: 'Start shift' }).click();
    await shift.waitFor({ state: 'detached' });
    await page.getByRole('searchbox', { name: 'Search products' }).fill('bread');
    await page.getByRole('option', { name: /Bread/ }).click();
    await page.getByRole('button', { name: /Quantity of Bread: 1\./ }).click();
    const pad = page.getByRole('dialog', { name: 'Bread' });
    await pad.getByRole('button', { name: '2', exact: true }).click();
    await pad.getByRole('button', { name: 'OK' }).click();
    // No tax line: the total is the price of two loaves.
    await expect.poll(() => page.getByTestId('till-total').textContent()).toBe('₦3,000');

    await page.getByRole('radio', { name: 'Transfer', exact: true }).click();
    const received = page.getByLabel('Transfer received');
    await expect.poll(() => received.inputValue(), { timeout: 20_000 }).toBe('paid');
    const offered = await received.locator('option').allTextContents();
    expect(offered.some((o) => o.startsWith('₦3,000, Amaka Obi, '))).toBe(true);
    expect(offered.some((o) => o.startsWith('₦2,999.50, Near Miss'))).toBe(true);
    await dismissToasts(page);
    await screenshot(page, 'till-transfer-matched');

    // Choosing the wrong amount says by how much, and the match can be put back.
    await received.selectOption('odd');
    await page.getByText('₦0.50 less than the sale. Vorna marks it for you to check.').waitFor();
    await received.selectOption('paid');
    await page.getByRole('button', { name: 'Complete sale' }).click();
    // The sale is recorded, or first shown for confirming with the deposit it was matched to.
    const confirm = page.getByRole('dialog', { name: 'Confirm sale' });
    const done = page.getByTestId('done-panel');
    await done.or(confirm).first().waitFor();
    if (await confirm.isVisible()) {
      await confirm.getByText('TRF-paid · ₦3,000').waitFor();
      await confirm.getByRole('button', { name: 'Confirm and finish' }).click();
    }
    await done.waitFor();

    useHostFromNode(host);
    const driver = new DbDriver();
    const [command] = await driver.all<{ payload: string }>("SELECT payload FROM commands WHERE type = 'sale.create'");
    const payload = JSON.parse(command.payload);
    expect(payload.deposit_reference).toBe('TRF-paid');
    expect(payload.payment.method).toBe('transfer');
    expect(payload.tax_total_kobo ?? 0).toBe(0);
    const [row] = await driver.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'sales'");
    const sale = JSON.parse(row.data);
    expect(sale.total).toBe(300000);
    expect(sale.tax_value).toBeUndefined();
    expect(page.errors).toEqual([]);
  }, 120_000);
});

describe('the online orders list', () => {
  it('filters by status from the address, searches, marks late orders and exports through the cloud or page by page', async () => {
    const yesterday = new Date(Date.now() - 86_400_000).toISOString();
    const orders: Array<Partial<OrderRecord> & { id: string }> = [
      { id: 'o1', reference: 'ORD-00001', owner: { id: 'c', name: 'Bisi Ade', phone_no: '0803', email: '' }, items: [{ item_id: 'bread', name: 'Bread', quantity: 2, price: 1500 }], timeline: [{ status: 'processing', date: minutesAgo(60), note: '', location: '' }], eta: yesterday, created_at: minutesAgo(60) },
      { id: 'o2', reference: 'ORD-00002', owner: { id: 'c', name: 'Tunde Bakare', phone_no: '0805', email: '' }, items: [{ item_id: 'bread', name: 'Bread', quantity: 1, price: 1500 }], timeline: [{ status: 'processing', date: minutesAgo(50), note: '', location: '' }, { status: 'delivered', date: minutesAgo(40), note: '', location: '' }], eta: yesterday, created_at: minutesAgo(50) },
      { id: 'o3', reference: 'ORD-00003', owner: { id: 'c', name: 'Ngozi Okafor', phone_no: '0807', email: '' }, items: [{ item_id: 'bread', name: 'Bread', quantity: 3, price: 1500 }], timeline: [{ status: 'processing', date: minutesAgo(30), note: '', location: '' }], created_at: minutesAgo(30) },
    ];
    const book = bookOf(linked.cloud.state.business(linked.businessId)).orders;
    for (const o of orders) book.set(o.id, { _id: o.id, location: '', ...o } as OrderRecord);

    await go('/orders?status=processing');
    const table = page.getByRole('table').first();
    await table.getByText('ORD-00001').waitFor({ timeout: 30_000 });
    const rowText = () => table.getByRole('row').evaluateAll((rows) => rows.slice(1).map((r) => r.textContent ?? ''));
    await expect.poll(async () => (await rowText()).length).toBe(2);
    const rows = await rowText();
    expect(rows.find((r) => r.includes('ORD-00001'))).toContain('Late');
    expect(rows.find((r) => r.includes('ORD-00003'))).not.toContain('Late');
    await screenshot(page, 'till-orders');

    // Every status again, then a search for a customer.
    await page.getByRole('button', { name: /^Status/ }).click();
    await page.getByRole('menuitemradio', { name: /All statuses/ }).click();
    await expect.poll(() => hashPath(page)).toBe('/orders');
    await expect.poll(async () => (await rowText()).length).toBe(3);
    expect((await rowText()).find((r) => r.includes('ORD-00002'))).not.toContain('Late');
    await page.getByRole('searchbox', { name: 'Search orders' }).fill('tunde');
    await expect.poll(async () => (await rowText()).length).toBe(1);
    expect((await rowText())[0]).toContain('Tunde Bakare');
    await page.getByRole('searchbox', { name: 'Search orders' }).fill('');

    // The cloud's own file first; when it fails, the list page by page through the CSV writer.
    const downloads = path.join(host.root, 'home', 'Downloads');
    const files = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);
    const name = `Orders_${new Date().toISOString().slice(0, 10)}.csv`;
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText('Orders saved to your Downloads folder.').waitFor({ timeout: 30_000 });
    expect(files()).toEqual([name]);
    expect(readFileSync(path.join(downloads, name), 'utf8').split('\r\n')).toHaveLength(4);

    linked.cloud.script.fail({ method: 'POST', path: '/orders/export', status: 500 });
    await dismissToasts(page);
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText('3 orders saved to your Downloads folder.').waitFor({ timeout: 30_000 });
    const second = files().find((f) => f !== name)!;
    expect(second).toBe(name.replace('.csv', ' (1).csv'));
    const text = readFileSync(path.join(downloads, second), 'utf8');
    const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/).filter(Boolean);
    expect(lines[0]).toBe('Order,Customer,Phone,Items,Total (NGN),Status,Due,Created');
    expect(lines).toHaveLength(4);
    expect(lines.find((l) => l.includes('ORD-00001'))).toContain('"Bisi Ade","0803","1","3000","Processing"');
    expect(page.errors).toEqual([]);
  }, 120_000);
});

describe('a transfer without a deposit to match', () => {
  it('cannot be completed while the deposits cannot be read, nor while the computer is offline', async () => {
    linked.cloud.script.fail({ method: 'GET', path: '/wallet/deposits', status: 500, times: Infinity });
    await go('/pos');
    await page.getByRole('searchbox', { name: 'Search products' }).fill('bread');
    await page.getByRole('option', { name: /Bread/ }).click();
    await page.getByRole('radio', { name: 'Transfer', exact: true }).click();
    const received = page.getByLabel('Transfer received');
    await expect.poll(() => received.locator('option').first().textContent(), { timeout: 20_000 }).toBe('Could not get the payments');
    // "Complete sale" waits for a deposit; the field says why, so the red note stays out of it.
    expect(await page.getByRole('button', { name: 'Complete sale' }).isDisabled()).toBe(true);
    expect(await page.getByText('Choose the transfer received first.').count()).toBe(0);

    await linked.cloud.close();
    await page.getByRole('button', { name: /^Connection to Vorna: Offline/ }).waitFor({ timeout: 90_000 });
    await page.getByText('No internet: cash and card still work. Matching a transfer needs internet.').waitFor();
    await page.getByText('Matching a transfer needs internet. Take cash or card.').waitFor();
    expect(await page.getByRole('button', { name: 'Complete sale' }).isDisabled()).toBe(true);
    await dismissToasts(page);
    await screenshot(page, 'till-transfer-offline');
    // Cash still works.
    await page.getByRole('radio', { name: 'Cash', exact: true }).click();
    await expect.poll(() => page.getByText('Matching a transfer needs internet. Take cash or card.').count()).toBe(0);
    expect(page.errors).toEqual([]);
  }, 150_000);
});
