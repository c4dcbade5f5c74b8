// The dashboard of a computer linked to a Vorna account: online orders in "Needs attention" and
// "Recent orders" from the cloud stand-in, kept read-only when the cloud goes away, and the last
// set-up step, a PIN, set from the checklist.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bookOf } from '../cloud/orders';
import type { OrderRecord } from '../cloud/shapes';
import { launchBrowser, openLinkedFrame, openPage, screenshot, setUpLinkedStore, startTestHost, type LinkedStore, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;

const at = (day: number, hour: number) => new Date(Date.UTC(2026, 11, day, hour - 1)).toISOString();
const line = (quantity: number) => ({ item_id: 'p1', name: 'Bread', quantity, price: 150000 });

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  const { cloud, businessId: b } = linked;
  cloud.state.cloudUpsert(b, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  cloud.state.cloudUpsert(b, 'customers', 'c1', { name: 'Ngozi Okafor', phone_no: '08030000001' });
  cloud.state.cloudUpsert(b, 'sales', 's1', {
    items: [{ item_id: 'p1', name: 'Bread', sku: 'BRD', quantity: 1, price: 150000, subtotal: 150000 }],
    subtotal: 150000,
    total_discount: 0,
    total: 150000,
    payment: { method: 'cash', amount: 150000 },
    change: 0,
    status: 'completed',
    source: 'pos',
    customer_info: null,
    created_at: at(9, 9),
  });
  // Six orders, newest first on the cloud: the card shows five; three are still being processed.
  const orders: Array<[string, Record<string, unknown>]> = [
    ['0a0000000000000000000001', { name: 'Cake for Bisi', owner: { name: 'Bisi Ade' }, items: [line(2)], timeline: [{ status: 'processing' }], created_at: at(9, 12) }],
    ['0a0000000000000000000002', { reference: 'REF-77', owner: { name: 'Tunde Bakare' }, items: [line(1), line(3)], timeline: [{ status: 'processing' }, { status: 'In transit' }], created_at: at(9, 11) }],
    ['0a00000000000000deadbeef', { owner: { name: 'Ngozi Okafor' }, items: [line(1)], timeline: [], created_at: at(9, 10) }],
    ['0a0000000000000000000004', { name: 'Party packs', owner: { name: 'Emeka Obi' }, items: [line(5)], timeline: [{ status: 'Processing' }], created_at: at(8, 10) }],
    ['0a0000000000000000000005', { name: 'Bread run', owner: { name: 'Sade Lawal' }, items: [line(1)], timeline: [{ status: 'delivered' }], created_at: at(7, 10) }],
    ['0a0000000000000000000006', { name: 'Oldest', owner: { name: 'Kemi Ojo' }, items: [line(1)], timeline: [{ status: 'processing' }], created_at: at(1, 10) }],
  ];
  const book = bookOf(cloud.state.businesses.get(b)!).orders;
  for (const [id, doc] of orders) book.set(id, { id, _id: id, location: '', ...doc } as unknown as OrderRecord);
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

describe('the dashboard of a linked computer', () => {
  it('lists recent orders and those to process, offers the PIN step, and keeps the orders read-only offline', async () => {
    const page = await openPage(browser);
    await openLinkedFrame(page, host);
    await page.getByRole('dialog', { name: 'Set a PIN' }).waitFor({ state: 'detached' });

    // Orders to process come first among the things that need a look, and lead to the filtered list.
    const attention = page.getByRole('region', { name: 'Needs attention' });
    const process = attention.getByRole('link', { name: '3 orders to process' });
    await process.waitFor({ timeout: 30_000 });
    expect(await process.getAttribute('href')).toBe('#/orders?status=processing');

    await page.getByRole('heading', { name: /^Recent orders/ }).waitFor();
    const card = page.getByRole('table', { name: 'Recent orders' });
    await card.getByRole('row').nth(5).waitFor();
    const rows = await card.getByRole('row').evaluateAll((trs) => trs.slice(1).map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent?.trim())));
    expect(rows.map((r) => r.slice(0, 4))).toEqual([
      ['Cake for Bisi', 'Bisi Ade', '2', 'Processing'],
      ['REF-77', 'Tunde Bakare', '4', 'In transit'],
      ['DEADBEEF', 'Ngozi Okafor', '1', 'Created'],
      ['Party packs', 'Emeka Obi', '5', 'Processing'],
      ['Bread run', 'Sade Lawal', '1', 'Delivered'],
    ]);
    expect(await card.getByRole('link', { name: 'Cake for Bisi' }).getAttribute('href')).toBe('#/orders/0a0000000000000000000001');
    await page.getByRole('link', { name: 'All orders' }).waitFor();

    // Products, a customer and a sale came down from the cloud: the PIN is the one step left.
    const steps = page.getByRole('region', { name: 'Set-up steps' });
    await steps.getByText('One step left: set a PIN').waitFor({ timeout: 30_000 });
    await steps.getByRole('img', { name: '3 of 4 set-up steps done' }).waitFor();
    await screenshot(page, 'reports-dashboard-linked');
    await steps.getByRole('button', { name: 'Set a PIN' }).click();
    const dialog = page.getByRole('dialog', { name: 'Set a PIN' });
    await dialog.getByText('A PIN locks Vorna when you step away from the till.').waitFor();
    await dialog.getByLabel('New PIN (4 to 8 digits)').fill('3846');
    await dialog.getByLabel('Repeat the PIN').fill('3846');
    await dialog.getByRole('button', { name: 'Save PIN' }).click();
    await dialog.waitFor({ state: 'detached' });
    await steps.waitFor({ state: 'detached' });

    // The cloud goes away: the orders already read stay, stamped and no longer links, and the
    // processing count leaves "Needs attention" since it can no longer be trusted.
    await linked.cloud.close();
    await page.getByRole('button', { name: /^Connection to Vorna: Offline/ }).waitFor({ timeout: 90_000 });
    const stamp = page.getByText(/Offline · as of \d\d:\d\d/);
    await stamp.waitFor({ timeout: 30_000 });
    expect(await card.getByRole('row').count()).toBe(6);
    expect(await card.getByRole('link').count()).toBe(0);
    expect(await page.getByRole('link', { name: 'All orders' }).count()).toBe(0);
    expect(await attention.getByRole('link', { name: /to process/ }).count()).toBe(0);
    await screenshot(page, 'reports-dashboard-linked-offline');

    // Opened again with nothing cached: the card says orders need the internet.
    await page.reload();
    // A computer with a PIN opens locked.
    const pin = page.getByLabel('Your PIN');
    await pin.waitFor({ timeout: 90_000 });
    await pin.fill('3846');
    await pin.press('Enter');
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30_000 });
    await page.getByText('Orders need the internet').waitFor({ timeout: 30_000 });
    expect(await page.getByRole('table', { name: 'Recent orders' }).count()).toBe(0);
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 240_000);
});
