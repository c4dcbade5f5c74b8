// The PIN lock of a linked computer, in the browser against the served host and the cloud
// stand-in: the first-run offer, the idle lock, the wait after wrong PINs, staff unlocking as
// themselves, and resetting a forgotten staff PIN.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DbDriver } from '../../data/native';
import { UsersRepo } from '../../data/store';
import { launchBrowser, openPage, screenshot, startTestHost, useHostFromNode, type ServedHost } from './support';
import {
  addAccount,
  addStaffToOpenReplica,
  FLOOR_MANAGER,
  keychainEntry,
  readHostSettings,
  SELLER,
  signInOnHost,
  startStandIn,
  type Cloud,
  type CloudAccount,
} from './support/cloud';

const PIN = '3846';

let cloud: Cloud;
let host: ServedHost;
let browser: Browser;
let account: CloudAccount;
let staffIds: Record<string, string> = {};

beforeAll(async () => {
  cloud = await startStandIn();
  account = addAccount(cloud);
  cloud.state.cloudUpsert(account.businessId, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  host = await startTestHost();
  browser = await launchBrowser();
  await signInOnHost(host, cloud, account, { lockMinutes: 1 });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

const lockScreen = (page: Page) => page.getByRole('dialog', { name: 'Vorna is locked' });
const pinField = (page: Page) => lockScreen(page).getByLabel('Your PIN');

async function tryPin(page: Page, pin: string): Promise<void> {
  await pinField(page).fill(pin);
  await lockScreen(page).getByRole('button', { name: 'Unlock' }).click();
}

describe('the PIN lock', () => {
  it('offers a PIN once the store is ready, refusing weak ones, and locks after the idle minutes', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await page.goto(`${host.base}/#/`);
    const offer = page.getByRole('dialog', { name: 'Set a PIN' });
    await offer.waitFor({ timeout: 30000 });
    await expect(offer.getByText('Protect this computer with a PIN.', { exact: false }).isVisible()).resolves.toBe(true);

    const save = offer.getByRole('button', { name: 'Save PIN' });
    for (const [pin, repeat, message] of [
      ['1234', '1234', 'Choose a PIN that is not a simple run like 7397.'],
      ['5555', '5555', 'Choose a PIN that is not one digit repeated.'],
      ['2580', '2580', 'That PIN is easy to guess. Choose another.'],
      [PIN, '3847', 'The two PINs do not match.'],
    ]) {
      await offer.getByLabel('New PIN (4 to 8 digits)').fill(pin);
      await offer.getByLabel('Repeat the PIN').fill(repeat);
      await save.click();
      await offer.getByText(message).waitFor();
    }
    await offer.getByLabel('Repeat the PIN').fill(PIN);
    await save.click();
    await page.getByText('PIN set').waitFor();
    await offer.waitFor({ state: 'detached' });

    const saved = await readHostSettings(host);
    expect(saved.pinHash).toMatch(/^\$argon2id\$/);
    expect(saved.pinUserId).toBe(account.userId);
    expect(saved.pinPrompted).toBe(true);

    // Fifty seconds idle is not enough; a minute is.
    await page.clock.fastForward('00:50');
    expect(await lockScreen(page).count()).toBe(0);
    await page.clock.fastForward('00:20');
    await lockScreen(page).waitFor();
    await lockScreen(page).getByText('Mama Put Stores · Ada Obi').waitFor();
    expect(await page.locator('#root').getAttribute('inert')).not.toBeNull();
    await screenshot(page, 'lock-screen');

    await tryPin(page, PIN);
    await lockScreen(page).waitFor({ state: 'detached' });
    expect(await page.locator('#root').getAttribute('inert')).toBeNull();
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('makes wrong PINs wait 30 s after five, then 60 s, and a right one clears the count', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await page.goto(`${host.base}/#/`);
    // A PIN is stored and nobody has just signed in: the computer starts locked.
    await lockScreen(page).waitFor({ timeout: 30000 });
    for (let i = 1; i <= 4; i += 1) {
      await tryPin(page, '9071');
      await lockScreen(page).getByText('Wrong PIN.').waitFor();
    }
    // From here only fastForward moves the page's clock, so the count the screen shows does not
    // depend on how slowly this machine answers.
    await page.clock.pauseAt(Date.now() + 1000);
    await tryPin(page, '9071');
    const wait = lockScreen(page).getByRole('alert');
    await expect.poll(() => wait.textContent()).toBe('Too many wrong tries. Wait 30 s, or ask a manager to reset the PIN, or sign in again.');
    await pinField(page).fill(PIN);
    expect(await lockScreen(page).getByRole('button', { name: 'Unlock' }).isDisabled()).toBe(true);
    await screenshot(page, 'lock-screen-wait');

    await page.clock.fastForward('00:10');
    await expect.poll(() => wait.textContent()).toMatch(/^Too many wrong tries\. Wait (1\d|2[01]) s/);
    await page.clock.fastForward('00:21');
    await expect.poll(() => lockScreen(page).getByText('Too many wrong tries.').count()).toBe(0);

    await tryPin(page, '9071');
    await expect.poll(() => lockScreen(page).getByRole('alert').textContent()).toMatch(/^Too many wrong tries\. Wait 60 s/);
    // A reload (or a restart, or a second window) gives no fresh tries: the count and the wait
    // are kept with the computer's settings.
    // A stopped clock would hold the reloaded page's start-up timers too.
    await page.clock.resume();
    await page.reload();
    await lockScreen(page).waitFor({ timeout: 30000 });
    await expect.poll(() => lockScreen(page).getByRole('alert').textContent()).toMatch(/^Too many wrong tries\. Wait [1-6]?\d s/);
    await pinField(page).fill(PIN);
    expect(await lockScreen(page).getByRole('button', { name: 'Unlock' }).isDisabled()).toBe(true);
    await page.clock.fastForward('01:01');
    await tryPin(page, PIN);
    await lockScreen(page).waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('lets staff unlock as themselves under "Who is selling?", and only as themselves', async () => {
    staffIds = await addStaffToOpenReplica(host, [FLOOR_MANAGER, SELLER]);
    const page = await openPage(browser);
    await page.clock.install();
    await page.goto(`${host.base}/#/`);
    await lockScreen(page).waitFor({ timeout: 30000 });
    const who = lockScreen(page).getByLabel('Who is selling?');
    await expect
      .poll(async () => (await who.locator('option').allTextContents()).slice(1), { timeout: 20000 })
      .toEqual(['Ada Obi (account holder)', 'Musa Bello (Manager)', 'Chika Eze (Cashier)']);

    await who.selectOption({ label: 'Chika Eze (Cashier)' });
    await tryPin(page, SELLER.pin);
    await lockScreen(page).waitFor({ state: 'detached' });
    // A cashier works the till only.
    await expect.poll(() => new URL(page.url()).hash).toBe('#/pos');
    const stored = await page.evaluate((k) => localStorage.getItem(k), `vorna.operator.${account.userId}`);
    expect(stored).toBe(staffIds[SELLER.username]);

    // Idle again: with nobody chosen the holder's PIN is asked, so hers is wrong there.
    await page.clock.fastForward('01:10');
    await lockScreen(page).waitFor();
    await tryPin(page, SELLER.pin);
    await lockScreen(page).getByText('Wrong PIN.').waitFor();
    await lockScreen(page).getByLabel('Who is selling?').selectOption({ label: 'Chika Eze (Cashier)' });
    await tryPin(page, SELLER.pin);
    await lockScreen(page).waitFor({ state: 'detached' });

    // The holder comes back by choosing their own name.
    await page.clock.fastForward('01:10');
    await lockScreen(page).getByLabel('Who is selling?').selectOption({ label: 'Ada Obi (account holder)' });
    await tryPin(page, PIN);
    await lockScreen(page).waitFor({ state: 'detached' });
    expect(await page.evaluate((k) => localStorage.getItem(k), `vorna.operator.${account.userId}`)).toBeNull();
    await page.context().close();
  });

  it("resets a staff PIN on a manager's word, offering only fit approvers and counting wrong approver PINs", async () => {
    const page = await openPage(browser);
    await page.goto(`${host.base}/#/`);
    await lockScreen(page).waitFor({ timeout: 30000 });
    await lockScreen(page).getByRole('button', { name: 'Forgot the PIN?' }).click();
    const reset = page.getByRole('dialog', { name: 'Reset a PIN' });
    await reset.getByText('A manager or owner confirms with their own PIN, then sets a new one.', { exact: false }).waitFor();

    const whose = reset.getByLabel('Whose PIN is being reset?');
    const approvers = reset.getByLabel('Approved by');
    // A manager's PIN: owners only.
    await whose.selectOption({ label: 'Musa Bello (Manager)' });
    expect(await approvers.locator('option').allTextContents()).toEqual(['Ada Obi (account holder)']);
    // A cashier's: managers too.
    await whose.selectOption({ label: 'Chika Eze (Cashier)' });
    expect(await approvers.locator('option').allTextContents()).toEqual(['Ada Obi (account holder)', 'Musa Bello (Manager)']);
    await screenshot(page, 'lock-reset-pin');

    // The holder's PIN may not be guessed here either.
    await reset.getByLabel('New PIN (4 to 8 digits)').fill('7150');
    await reset.getByLabel('Repeat it').fill('7150');
    const submit = reset.getByRole('button', { name: 'Set the new PIN' });
    for (let i = 1; i <= 5; i += 1) {
      await reset.getByLabel('Their PIN').fill('6060');
      await submit.click();
      await reset.getByText(i < 5 ? 'Wrong PIN.' : /Wrong PIN\.|Too many wrong tries/).waitFor();
    }
    await reset.getByLabel('Their PIN').fill(PIN);
    await submit.click();
    await reset.getByText(/^Too many wrong tries\. Wait \d+ s\.$/).waitFor();
    await page.context().close();

    // A fresh page gets no fresh tries; once the wait is over, Musa approves and Chika unlocks
    // with the new PIN.
    const next = await openPage(browser);
    await next.clock.install();
    await next.goto(`${host.base}/#/`);
    await lockScreen(next).waitFor({ timeout: 30000 });
    await lockScreen(next).getByRole('button', { name: 'Forgot the PIN?' }).click();
    const again = next.getByRole('dialog', { name: 'Reset a PIN' });
    await again.getByLabel('Whose PIN is being reset?').selectOption({ label: 'Chika Eze (Cashier)' });
    await again.getByLabel('Approved by').selectOption({ label: 'Musa Bello (Manager)' });
    await again.getByLabel('Their PIN').fill(FLOOR_MANAGER.pin);
    await again.getByLabel('New PIN (4 to 8 digits)').fill('7150');
    await again.getByLabel('Repeat it').fill('7150');
    await again.getByRole('button', { name: 'Set the new PIN' }).click();
    await again.getByText(/^Too many wrong tries\. Wait \d+ s\.$/).waitFor();
    await next.clock.fastForward('00:31');
    await again.getByLabel('Their PIN').fill(FLOOR_MANAGER.pin);
    await again.getByRole('button', { name: 'Set the new PIN' }).click();
    await next.getByText('Chika Eze can now unlock with the new PIN').waitFor();
    await lockScreen(next).getByLabel('Who is selling?').selectOption({ label: 'Chika Eze (Cashier)' });
    await tryPin(next, '7150');
    await lockScreen(next).waitFor({ state: 'detached' });
    await next.context().close();
  });

  it('switches account from the menu, guarding the holder PIN, and drops an operator who was switched off', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await page.goto(`${host.base}/#/`);
    await lockScreen(page).waitFor({ timeout: 30000 });
    await tryPin(page, PIN);
    await lockScreen(page).waitFor({ state: 'detached' });

    const openSwitch = async () => {
      await page.getByRole('button', { name: /^Signed in: / }).click();
      await page.getByRole('menuitem', { name: 'Switch account' }).click();
      return page.getByRole('dialog', { name: 'Switch account' });
    };
    // Staff are read from this computer's copy a moment after the screen opens; the menu offers
    // switching once they are in, however long that takes.
    await page.getByRole('button', { name: /^Signed in: / }).click();
    await page.getByRole('menuitem', { name: 'Switch account' }).waitFor();
    await screenshot(page, 'lock-account-menu');
    await page.keyboard.press('Escape');
    let dialog = await openSwitch();
    await screenshot(page, 'lock-switch-account');
    await dialog.getByRole('button', { name: /Chika Eze/ }).click();
    await dialog.getByLabel('PIN').fill('0000');
    await dialog.getByRole('button', { name: 'Switch' }).click();
    await dialog.getByText('Wrong PIN.').waitFor();
    expect(await dialog.getByLabel('PIN').inputValue()).toBe('');
    await dialog.getByLabel('PIN').fill('7150');
    await dialog.getByRole('button', { name: 'Switch' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => new URL(page.url()).hash).toBe('#/pos');
    await page.getByRole('button', { name: 'Signed in: Chika Eze · Cashier. Account and settings' }).waitFor();
    // The till asks a cashier with no shift open to start one, however long it takes to ask; that
    // is not what this flow is about, and its dialog would sit over the account menu.
    const ask = page.getByRole('dialog', { name: 'Start your shift' });
    await ask.getByRole('button', { name: 'Not now' }).click();
    await ask.waitFor({ state: 'detached' });

    // From the till, the holder's PIN cannot be guessed freely.
    dialog = await openSwitch();
    await dialog.getByRole('button', { name: /Ada Obi/ }).click();
    for (let i = 1; i <= 5; i += 1) {
      await dialog.getByLabel('PIN').fill('1357');
      await dialog.getByRole('button', { name: 'Switch' }).click();
      // The notice of the try before stays up while this one is checked.
      await dialog.getByRole('button', { name: 'Switch' }).and(page.locator(':not([aria-busy])')).waitFor();
      await dialog.getByText('Wrong PIN.').waitFor();
    }
    await dialog.getByLabel('PIN').fill(PIN);
    await dialog.getByRole('button', { name: 'Switch' }).click();
    await dialog.getByText(/^Too many wrong tries\. Wait \d+ s\.$/).waitFor();
    await page.keyboard.press('Escape');

    // Switched off on this computer: on the next start the till goes back to the holder.
    useHostFromNode(host);
    await new UsersRepo(new DbDriver()).update(staffIds[SELLER.username], { active: false });
    await page.reload();
    await lockScreen(page).waitFor({ timeout: 30000 });
    // The wait the guessing earned outlives the reload.
    await lockScreen(page).getByText('Too many wrong tries.').waitFor();
    await page.clock.fastForward('00:31');
    await tryPin(page, PIN);
    await page.getByRole('button', { name: 'Signed in: Ada Obi · Owner. Account and settings' }).waitFor({ timeout: 15000 });
    await expect.poll(() => page.evaluate((k) => localStorage.getItem(k), `vorna.operator.${account.userId}`)).toBeNull();
    await page.context().close();
  }, 120_000);

  it('changes the PIN and the idle minutes on the Lock page, and locks straight away', async () => {
    const page = await openPage(browser);
    await page.goto(`${host.base}/#/settings/lock`);
    await lockScreen(page).waitFor({ timeout: 30000 });
    await tryPin(page, PIN);
    await lockScreen(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Change PIN' }).click();
    const change = page.getByRole('dialog', { name: 'Change PIN' });
    await change.getByLabel('Current PIN').fill('1111');
    await change.getByLabel('New PIN (4 to 8 digits)').fill('6192');
    await change.getByLabel('Repeat the PIN').fill('6192');
    await change.getByRole('button', { name: 'Save PIN' }).click();
    await change.getByText('The current PIN is wrong.').waitFor();
    await change.getByLabel('Current PIN').fill(PIN);
    await change.getByRole('button', { name: 'Save PIN' }).click();
    await page.getByText('PIN changed').waitFor();
    await change.waitFor({ state: 'detached' });

    await page.getByLabel('Lock after').selectOption('5');
    await page.getByText('Saved', { exact: true }).waitFor();
    await expect.poll(async () => (await readHostSettings(host)).lockMinutes).toBe(5);
    await screenshot(page, 'lock-settings');

    await page.getByRole('button', { name: 'Lock now' }).click();
    await lockScreen(page).waitFor();
    await tryPin(page, PIN);
    await lockScreen(page).getByText('Wrong PIN.').waitFor();
    await tryPin(page, '6192');
    await lockScreen(page).waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('"Sign in again" signs the account out and forgets the PIN and the session on this computer', async () => {
    const page = await openPage(browser);
    await page.goto(`${host.base}/#/`);
    await lockScreen(page).waitFor({ timeout: 30000 });
    await lockScreen(page).getByRole('button', { name: 'Sign in again' }).click();
    await lockScreen(page).getByText('Sign out and sign in again with your password?').waitFor();
    await lockScreen(page).getByRole('button', { name: 'Sign out' }).click();
    await lockScreen(page).waitFor({ state: 'detached' });
    await page.getByLabel('Email').waitFor();

    const saved = await readHostSettings(host);
    expect(saved.pinHash).toBeUndefined();
    expect(saved.pinUserId).toBeUndefined();
    expect(saved.unlockPasswordHash).toBeUndefined();
    expect(saved.accessToken).toBeUndefined();
    expect(await keychainEntry(host, 'session-refresh-token')).toBeNull();
    expect(cloud.state.requests.some((r) => r.method === 'POST' && r.path === '/auth/logout')).toBe(true);
    await page.context().close();
  });
});
