// A new recovery code replaces the old one: after the owner makes one on the security page, the
// old code neither resets the owner password nor brings back a lost keychain key, and the new
// code does. Backing out of the dialog keeps the old code working.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, openSignedIn, OWNER, screenshot, setUpOfflineStore, type ServedHost } from './support';
import { askedGroups, groupsOf, hostCall, installOnDisk, keepFailures, restart, secretDelete, secretGet, startDoorHost } from './door/helpers';

let browser: Browser;
let host: ServedHost;
let storeId = '';
let oldCode = '';
let newCode = '';
const watch = keepFailures();

beforeAll(async () => {
  browser = await launchBrowser();
  host = await startDoorHost();
  const made = await setUpOfflineStore(host, { staff: [] });
  storeId = made.storeId;
  oldCode = made.recoveryCode;
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function freshPage(): Promise<Page & { errors: string[] }> {
  const page = await openPage(browser);
  watch(page);
  return page;
}

// Whether a code opens the store key through the blob this computer keeps now.
async function opensStore(code: string): Promise<boolean> {
  const install = installOnDisk(host);
  const key = await secretGet(host, `db-offline-${storeId}`);
  try {
    const got = await hostCall<string>(host, 'recovery_unwrap', { code, blob: install?.recoveryBlob });
    return !!key && got.toLowerCase() === key.toLowerCase();
  } catch {
    return false;
  }
}

async function openDialog(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Make a new code' }).click();
  await page.getByRole('dialog', { name: 'Make a new recovery code' }).waitFor();
}

async function passPassword(page: Page): Promise<string> {
  await page.getByLabel('Owner password', { exact: true }).fill(OWNER.password);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByTestId('recovery-code').waitFor();
  return ((await page.getByTestId('recovery-code').textContent()) ?? '').trim();
}

describe('making a new recovery code', () => {
  it('asks for the owner password, keeps the old code when cancelled, and retires it when confirmed', async () => {
    const page = await freshPage();
    await openSignedIn(page, host, OWNER, '/settings/security');
    await page.getByRole('heading', { name: 'Password and recovery' }).first().waitFor();

    // A wrong password shows no code.
    await openDialog(page);
    await page.getByLabel('Owner password', { exact: true }).fill('not-the-password-1');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText(/^Wrong password\./).waitFor();
    expect(await page.getByTestId('recovery-code').count()).toBe(0);

    // Backing out after the code was shown leaves the old one in force.
    const blobBefore = installOnDisk(host)?.recoveryBlob;
    const discarded = await passPassword(page);
    await page.getByRole('button', { name: 'Cancel (keep the old code)' }).click();
    await page.getByRole('dialog', { name: 'Make a new recovery code' }).waitFor({ state: 'detached' });
    expect(installOnDisk(host)?.recoveryBlob).toBe(blobBefore);
    expect(await opensStore(oldCode)).toBe(true);
    expect(await opensStore(discarded)).toBe(false);

    // Closing forgot the password: the dialog starts again from the first step.
    await openDialog(page);
    expect(await page.getByLabel('Owner password', { exact: true }).inputValue()).toBe('');
    newCode = await passPassword(page);
    expect(newCode).not.toBe(discarded);
    await screenshot(page, 'settings-new-recovery-code');
    await page.getByText('I have saved my recovery code somewhere safe.').click();
    const [a, b] = await askedGroups(page);
    const groups = groupsOf(newCode);
    const fields = page.getByPlaceholder(/ group$/);
    await fields.nth(0).fill(groups[a]);
    await fields.nth(1).fill(groups[b]);
    await page.getByRole('button', { name: 'Use this new code' }).click();
    await page.getByText('New recovery code saved. The old one no longer works.').waitFor();
    await page.getByRole('dialog', { name: 'Make a new recovery code' }).waitFor({ state: 'detached' });

    expect(installOnDisk(host)?.recoveryBlob).not.toBe(blobBefore);
    expect(await opensStore(newCode)).toBe(true);
    expect(await opensStore(oldCode)).toBe(false);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('refuses the old code for an owner reset', async () => {
    expect(newCode).not.toBe('');
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('button', { name: 'Forgot the owner password?' }).click();
    await page.getByRole('heading', { name: 'Forgot the owner password' }).waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(oldCode);
    await page.getByLabel('New password', { exact: true }).fill('Fresh-pass-77');
    await page.getByLabel('Repeat the new password', { exact: true }).fill('Fresh-pass-77');
    await page.getByRole('button', { name: 'Set new password' }).click();
    await page.getByText('That recovery code is not right. Check it and try again.').waitFor();
    expect(await page.getByText('Owner password changed').count()).toBe(0);
    await page.context().close();
  });

  it('brings back a lost keychain key with the new code only', async () => {
    expect(newCode).not.toBe('');
    const key = await secretGet(host, `db-offline-${storeId}`);
    await secretDelete(host, `db-offline-${storeId}`);
    host = await restart(host);
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('heading', { name: 'The store could not be opened' }).waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(oldCode);
    await page.getByRole('button', { name: 'Open with the recovery code' }).click();
    await page.getByText('That recovery code is not right.').waitFor();
    expect(await secretGet(host, `db-offline-${storeId}`)).toBeNull();

    await page.getByLabel('Recovery code', { exact: true }).fill(newCode);
    await page.getByRole('button', { name: 'Open with the recovery code' }).click();
    await page.getByText('Sign in to start selling.').waitFor();
    expect((await secretGet(host, `db-offline-${storeId}`))?.toLowerCase()).toBe(key?.toLowerCase());
    // The owner's password still works: the new code changed only how the key is wrapped.
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
