// The account menu of an offline store: switching user signs out after asking, and locking the
// till hands over to the store's own lock.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, openSignedIn, OWNER, setUpOfflineStore, startTestHost, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  await setUpOfflineStore(host);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the account menu of an offline store', () => {
  it('asks before switching user, and locks the till', async () => {
    const page = await openPage(browser, { motion: true });
    await openSignedIn(page, host, OWNER);
    const account = page.getByRole('button', { name: `Signed in: ${OWNER.name} · Owner. Account and settings` });
    await account.click();
    const items = async () => (await page.getByRole('menuitem').allTextContents()).map((t) => t.replace('?', '').trim());
    await expect.poll(items).toEqual(['Switch user', 'Lock the till', 'Keyboard shortcuts', 'Settings', 'Sign out']);
    expect(await page.getByRole('menu').getByText('Owner · Mama Put Stores').count()).toBe(1);
    // It opens into the page beside the button, its foot level with the button's, never over the
    // sidebar: measured once it has finished opening.
    await page
      .getByRole('menu')
      .evaluate((el) =>
        Promise.all(
          el
            .getAnimations({ subtree: true })
            .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
            .map((a) => a.finished.catch(() => undefined)),
        ),
      );
    const from = (await account.boundingBox())!;
    const menu = (await page.getByRole('menu').boundingBox())!;
    expect(menu.x - (from.x + from.width)).toBeCloseTo(22, 0);
    expect(menu.y + menu.height).toBeCloseTo(from.y + from.height, 0);
    expect(menu.width).toBe(256);

    await page.getByRole('menuitem', { name: 'Lock the till' }).click();
    await page.getByRole('heading', { name: 'vorna is locked' }).waitFor();
    await page.locator('#lock-pw').fill(OWNER.password);
    await page.getByRole('button', { name: 'Unlock' }).click();
    await page.getByRole('heading', { name: 'vorna is locked' }).waitFor({ state: 'detached' });

    await account.click();
    await page.getByRole('menuitem', { name: 'Switch user' }).click();
    const ask = page.getByRole('dialog', { name: 'Sign out?' });
    await ask.getByText(`${OWNER.name} will be signed out. A sale in progress is saved and will be here when ${OWNER.name} signs back in.`).waitFor();
    await ask.getByRole('button', { name: 'Stay signed in' }).click();
    await ask.waitFor({ state: 'detached' });
    await account.click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await ask.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign in to start selling.').waitFor();
    expect(page.errors).toEqual([]);

    await page.context().close();
  });
});
