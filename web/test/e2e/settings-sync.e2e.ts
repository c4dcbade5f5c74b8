// The sending page on a linked computer: a sale the cloud refuses shows under "Needs you", and
// removing it takes it off this computer.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, pinOfferMayCome, screenshot, startTestHost, type ServedHost } from './support';
import { addAccount, signInOnHost, startStandIn, type Cloud, type CloudAccount } from './support/cloud';

let cloud: Cloud;
let host: ServedHost;
let browser: Browser;
let account: CloudAccount;

beforeAll(async () => {
  cloud = await startStandIn();
  account = addAccount(cloud);
  cloud.state.cloudUpsert(account.businessId, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  host = await startTestHost();
  browser = await launchBrowser();
  await signInOnHost(host, cloud, account);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

async function stockShown(page: Page): Promise<string> {
  await page.evaluate(() => (window.location.hash = '/pos'));
  await page.getByRole('searchbox', { name: 'Search products' }).fill('bread');
  const option = page.getByRole('option', { name: /Bread/ });
  await option.waitFor();
  return (await option.textContent()) ?? '';
}

describe('the sending page', () => {
  it('shows a refused sale and removes it from this computer', async () => {
    const page = await openPage(browser);
    const offers = [page.getByRole('dialog', { name: 'Start your shift' })];
    if (pinOfferMayCome(host)) offers.push(page.getByRole('dialog', { name: 'Set a PIN' }));
    await page.goto(`${host.base}/#/pos`);
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    // The till asks to start a shift and a first page offers a PIN: both come, in either order and
    // however long the machine takes, and Escape puts away the one on top. Neither matters here.
    for (const offer of offers) await offer.waitFor();
    for (let open = offers.length; open > 0; open--) {
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(open - 1);
    }
    // Selling needs a shift on this store.
    await page.getByRole('button', { name: 'Start shift' }).first().click();
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.getByLabel('Cash in your drawer (₦)').fill('5000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await start.waitFor({ state: 'detached' });
    expect(await stockShown(page)).toContain('20');

    cloud.script.verdict({ type: 'sale.create' }, { status: 'rejected', error: 'Item not found.' });
    // The cloud's answer waits until the sale's effect on this computer's stock has been seen.
    const held = cloud.script.stall({ method: 'POST', path: '/sync/v2/commands' });
    await page.getByRole('option', { name: /Bread/ }).click();
    await page.getByRole('button', { name: 'Exact' }).click();
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByTestId('done-panel').waitFor();
    // The sale took one loaf off this computer's stock; the refusal and the removal must give it back.
    await expect.poll(() => stockShown(page), { timeout: 20_000 }).toContain('19 left');
    held.release();

    await page.evaluate(() => (window.location.hash = '/sync'));
    await page.getByRole('heading', { level: 1, name: 'Sending to Vorna' }).waitFor();
    const send = page.getByRole('button', { name: 'Send now' });
    // A toast from the till may still sit over the header's corner.
    if (await send.isVisible().catch(() => false)) await send.dispatchEvent('click');
    const remove = page.getByRole('button', { name: 'Remove', exact: true });
    await remove.waitFor({ timeout: 30000 });
    expect(await page.getByRole('tab', { name: /Needs you/ }).getAttribute('aria-selected')).toBe('true');
    await screenshot(page, 'settings-sync');

    await page.evaluate(() => (window.location.hash = '/sync'));
    await remove.click();
    const dialog = page.getByRole('dialog', { name: /^Remove sale/ });
    await dialog.waitFor();
    await screenshot(page, 'settings-sync-remove');
    await dialog.getByRole('button', { name: 'Remove sale' }).click();
    await page.getByText('Sale removed. Its items are back in stock.').first().waitFor();
    await page.getByText('Nothing needs you.', { exact: false }).waitFor();
    await page.getByRole('tab', { name: /Needs you/ }).getByText('1').waitFor({ state: 'detached' });
    // The stock comes back with the next look at the store, which may follow the note by a moment.
    await expect.poll(() => stockShown(page)).toContain('20 left');
    await page.context().close();
  }, 150_000);

  it('downloads the store again when the history window changes, and puts the choice back when kept', async () => {
    const page = await openPage(browser);
    const mayOffer = pinOfferMayCome(host);
    await page.goto(`${host.base}/#/settings/history`);
    await page.getByRole('heading', { level: 1, name: 'Sales history' }).waitFor({ timeout: 30000 });
    if (mayOffer) {
      const offer = page.getByRole('dialog', { name: 'Set a PIN' });
      await offer.getByRole('button', { name: 'Not now' }).click();
      await offer.waitFor({ state: 'detached' });
    }
    const keep = page.getByRole('combobox', { name: 'Keep on this computer' });
    await expect.poll(() => keep.isEnabled()).toBe(true);
    expect(await keep.inputValue()).toBe('90');

    // Going to "All" warns of the size; keeping the old window puts the choice back.
    await keep.selectOption('0');
    const ask = page.getByRole('dialog', { name: 'Download your history again?' });
    await expect.poll(() => ask.textContent()).toContain('That can take a while and use a lot of data on a big store.');
    await screenshot(page, 'settings-history-ask');
    await ask.getByRole('button', { name: 'Keep 90 days' }).click();
    expect(await keep.inputValue()).toBe('90');

    const before = cloud.state.requests.length;
    await keep.selectOption('365');
    await ask.getByRole('button', { name: 'Change to 1 year' }).click();
    await page.getByText('Downloading your history again...').first().waitFor();
    await expect
      .poll(() => cloud.state.requests.slice(before).some((r) => r.path.startsWith('/sync/v2/snapshot')), { timeout: 30000 })
      .toBe(true);
    await expect.poll(() => keep.isEnabled(), { timeout: 30000 }).toBe(true);
    expect(await keep.inputValue()).toBe('365');
    await screenshot(page, 'settings-history');
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
