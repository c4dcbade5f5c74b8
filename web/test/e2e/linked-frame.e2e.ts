// The frame of a computer linked to a Vorna account, against the cloud stand-in.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { hashPath, launchBrowser, openPage, pinOfferMayCome, screenshot, setUpLinkedStore, startTestHost, type LinkedStore, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

it('restores the session, fills the local copy, then keeps the offline-only pages away from a linked owner', async () => {
  const page = await openPage(browser);
  const mayOffer = pinOfferMayCome(host);
  await page.goto(`${host.base}/#/settings/backup`);
  await page.getByText('Setting up this computer').waitFor({ timeout: 30_000 });
  const nav = page.getByRole('navigation', { name: 'Main' });
  await nav.waitFor({ timeout: 90_000 });
  await expect.poll(() => hashPath(page)).toBe('/');
  // The first-run PIN offer is the lock's business; put it off to see the frame. It comes on the
  // first page, however long the machine takes to get to it.
  if (mayOffer) {
    const offer = page.getByRole('dialog', { name: 'Set a PIN' });
    await offer.getByRole('button', { name: 'Not now' }).click();
    await offer.waitFor({ state: 'detached' });
  }
  // Linked, the owner sees the cloud pages and none of the offline store's.
  for (const name of ['Orders', 'Wallet', 'Ledger']) await nav.getByRole('link', { name, exact: true }).waitFor();
  await page.evaluate(() => (window.location.hash = '#/settings/account'));
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  const settings = await page.locator('aside a').allTextContents();
  expect(settings).toContain('Lock');
  expect(settings).not.toContain('Backup');
  await page.evaluate(() => (window.location.hash = '#/settings/link'));
  await expect.poll(() => hashPath(page)).toBe('/settings/account');
  await screenshot(page, 'frame-linked');

  // With the cloud gone, the cloud-backed pages say so instead of failing.
  await linked.cloud.close();
  await page.evaluate(() => (window.location.hash = '#/settings/team'));
  await page.getByText('Online team needs an internet connection').waitFor({ timeout: 90_000 });
  expect(hashPath(page)).toBe('/settings/team');
  await screenshot(page, 'frame-internet-notice');
  expect(page.errors).toEqual([]);
  await page.context().close();
}, 150_000);
