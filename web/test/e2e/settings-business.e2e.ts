// The linked business's settings against the cloud stand-in: details and turning the business off,
// money, the online team (with an add whose answer never comes), roles, locations, and the cloud
// account's password and two-step sign-in.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, screenshot, pinOfferMayCome, startTestHost, turnDownPinOffer, type ServedHost } from './support';
import { dismissToasts } from './door/helpers';
import { addAccount, signInOnHost, startStandIn, type Cloud, type CloudAccount } from './support/cloud';
import { SharedPage } from './support/session';

let cloud: Cloud;
let host: ServedHost;
let browser: Browser;
let account: CloudAccount;

beforeAll(async () => {
  cloud = await startStandIn();
  account = addAccount(cloud);
  const b = cloud.state.business(account.businessId);
  Object.assign(b, { phone_no: '08031234567', address: '12 Balogun Street, Lagos Island', tax_id: '12345678-0001' });
  b.roles.push({ id: 'role-cashier', name: 'Cashier', permissions: ['business:view', 'sales:view', 'sales:create'] });
  b.roles.push({
    id: 'role-manager',
    name: 'Manager',
    permissions: ['business:view', 'inventory:view', 'inventory:create', 'inventory:update', 'sales:view', 'sales:create', 'sales:return'],
  });
  b.operators.push({ id: 'op-musa', name: 'Musa Bello', email: 'musa@mamaput.ng', role: 'manager', role_id: '', is_active: true });
  b.locations.push({ id: 'loc-1', name: 'Balogun shop', address: '12 Balogun Street', pricing_currency: 'EUR', is_active: true });
  cloud.state.userByEmail(account.email)!.mfa = true;
  host = await startTestHost();
  browser = await launchBrowser();
  await signInOnHost(host, cloud, account);
}, 120_000);

afterAll(async () => {
  await shared.close();
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

// A fresh window on a linked page, past the first-run offers.
async function openAt(path: string, title: string, options: { clock?: boolean } = {}): Promise<Page & { errors: string[] }> {
  const page = await openLinked(path, options);
  await page.getByRole('heading', { level: 1, name: title }).waitFor({ timeout: 30_000 });
  return page;
}

async function openLinked(path: string, options: { clock?: boolean } = {}): Promise<Page & { errors: string[] }> {
  const mayOffer = pinOfferMayCome(host);
  const page = await openPage(browser);
  if (options.clock) await page.clock.install();
  await page.goto(`${host.base}/#${path}`);
  await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 90_000 });
  if (mayOffer) await turnDownPinOffer(page);
  await page.evaluate((p) => (window.location.hash = p), path);
  return page;
}

// The tests that only need the owner on a settings page take turns on one window (each turn
// forgets what the page had loaded, so a screen reads the cloud as it stands); the ones on the
// page clock open their own.
const shared = new SharedPage({
  open: (path) => openLinked(path),
  rest: { path: '/settings/help', heading: 'Help and support' },
});

async function sharedAt(path: string, title: string): Promise<Page & { errors: string[] }> {
  const page = await shared.at(path);
  await page.getByRole('heading', { level: 1, name: title }).waitFor({ timeout: 30_000 });
  return page;
}

const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).first().waitFor({ timeout: 30_000 });

// A picture without the notifications over the page's own buttons, from the top of the page.
async function picture(page: Page, name: string) {
  await dismissToasts(page);
  await page.evaluate(() => document.querySelector('[data-page]')?.scrollTo(0, 0));
  await screenshot(page, name);
}

async function loginStatus(email: string, password: string): Promise<number> {
  const res = await fetch(`${cloud.apiBase}/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  return res.status;
}

describe('business details and money', () => {
  it('saves the details, and refuses to turn the business off for a name that is not its own', async () => {
    const page = await sharedAt('/settings/business', 'Business details');
    const phone = page.getByLabel('Phone number');
    await expect.poll(() => phone.inputValue()).toBe('08031234567');
    await screenshot(page, 'settings-business');

    await phone.fill('08099998888');
    const bar = page.getByRole('region', { name: 'Unsaved changes' });
    await bar.getByRole('button', { name: 'Save changes' }).click();
    await toast(page, 'Business details saved');
    await bar.waitFor({ state: 'detached' });
    expect(cloud.state.business(account.businessId).phone_no).toBe('08099998888');
    // An emptied name cannot be saved.
    await page.getByLabel('Business name').fill('  ');
    expect(await bar.getByRole('button', { name: 'Save changes' }).isDisabled()).toBe(true);
    await bar.getByRole('button', { name: 'Discard' }).click();
    expect(await page.getByLabel('Business name').inputValue()).toBe('Mama Put Stores');

    await dismissToasts(page);
    await page.getByRole('button', { name: 'Turn off business' }).click();
    const dialog = page.getByRole('dialog', { name: 'Turn off Mama Put Stores?' });
    await dialog.getByText('Type Mama Put Stores to confirm').waitFor();
    const typed = dialog.getByRole('textbox');
    const confirm = dialog.getByRole('button', { name: 'Turn off business' });
    for (const wrong of ['Mama Put', 'mama put stores', 'Mama Put Stores Ltd']) {
      await typed.fill(wrong);
      expect(await confirm.isDisabled()).toBe(true);
      await typed.press('Enter');
    }
    await typed.fill('  Mama Put Stores ');
    expect(await confirm.isEnabled()).toBe(true);
    await screenshot(page, 'settings-business-turn-off');
    await dialog.getByRole('button', { name: 'Keep it on' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(cloud.state.requests.some((r) => r.method === 'DELETE' && r.path.startsWith('/business/'))).toBe(false);
    expect(cloud.state.business(account.businessId).is_active).toBe(true);

    await page.evaluate(() => (window.location.hash = '/settings/money'));
    await page.getByRole('heading', { level: 1, name: 'Money and tax' }).waitFor();
    await page.getByRole('switch', { name: 'Charge VAT on sales' }).waitFor();
    await screenshot(page, 'settings-money');
    await page.getByRole('switch', { name: 'Charge VAT on sales' }).click();
    await toast(page, 'VAT turned on');
    await page.getByRole('combobox', { name: 'Prices are set in' }).selectOption('USD');
    await toast(page, 'Saved');
    const b = cloud.state.business(account.businessId);
    expect([b.collects_vat, b.pricing_currency, b.default_currency]).toEqual([true, 'USD', 'NGN']);
    // A refused change puts the page back to what the cloud holds.
    cloud.script.fail({ method: 'PUT', path: '/business', status: 422, body: { detail: [{ loc: ['body', 'default_currency'], msg: 'Not supported here.' }] } });
    const currency = page.getByRole('combobox', { name: "Your business's currency" });
    await currency.selectOption('KES');
    await toast(page, 'Not supported here.');
    await expect.poll(() => currency.inputValue()).toBe('NGN');
    expect(page.errors).toEqual([]);
  }, 150_000);
});

describe('online team', () => {
  it('asks for a role first in a business that has none', async () => {
    const b = cloud.state.business(account.businessId);
    const roles = b.roles.splice(0);
    try {
      const page = await sharedAt('/settings/team', 'Online team');
      await page.getByRole('button', { name: 'Invite someone' }).click();
      const role = page.getByRole('dialog', { name: 'Invite someone' }).getByLabel('Role');
      await expect.poll(() => role.locator('option').first().textContent()).toBe('No roles yet. Create one in Settings › Roles first.');
      expect(await role.isDisabled()).toBe(true);
    } finally {
      b.roles.push(...roles);
    }
  }, 150_000);

  it('adds a member once when the first answer never comes', async () => {
    // A window of its own on the page clock, so the request time-out passes at once.
    const page = await openAt('/settings/team', 'Online team', { clock: true });
    // The member's role was given by name, in other letter case.
    const musa = page.getByRole('button', { name: 'Musa Bello' });
    await musa.waitFor();
    expect(await musa.textContent()).toContain('musa@mamaput.ng · Manager');

    const held = cloud.script.stall({ method: 'POST', path: '/business/operators' });
    const invite = page.getByRole('dialog', { name: 'Invite someone' });
    const fillInvite = async () => {
      await page.getByRole('button', { name: 'Invite someone' }).click();
      await invite.getByLabel('Name').fill('Chika Eze');
      await invite.getByLabel('Email').fill(' chika@mamaput.ng ');
      await expect.poll(() => invite.getByLabel('Role').inputValue()).toBe('role-cashier');
      await invite.getByLabel('Role').selectOption('role-manager');
    };
    await fillInvite();
    await screenshot(page, 'settings-team-invite');
    await invite.getByRole('button', { name: 'Add' }).click();
    await held.arrived;
    // The client gives up after its request time-out (eight seconds in the test bundle); the cloud,
    // slow, takes the member in afterwards.
    await page.clock.fastForward(10_000);
    await page.getByText("Couldn't add them. Try again.", { exact: true }).first().waitFor({ timeout: 45_000 });
    held.release();
    const b = cloud.state.business(account.businessId);
    await expect.poll(() => b.operators.filter((o) => o.email === 'chika@mamaput.ng').length).toBe(1);

    // The time-out may have had the page wait for the connection meanwhile; the owner tries again.
    await page.getByRole('heading', { level: 1, name: 'Online team' }).waitFor({ timeout: 30_000 });
    if (!(await invite.isVisible())) await fillInvite();
    await invite.getByRole('button', { name: 'Add' }).click();
    await toast(page, 'Chika Eze added');
    await invite.waitFor({ state: 'detached' });
    const chika = page.getByRole('button', { name: 'Chika Eze' });
    await chika.waitFor();
    expect(b.memberAdds).toEqual([{ route: '/business/operators', email: 'chika@mamaput.ng' }]);
    expect(b.operators.filter((o) => o.email === 'chika@mamaput.ng')).toHaveLength(1);
    expect(await page.getByRole('button', { name: 'Chika Eze' }).count()).toBe(1);
    await picture(page, 'settings-team');

    // Switching a member off reaches the cloud and shows on the row.
    await chika.click();
    const member = page.getByRole('dialog', { name: 'Chika Eze' });
    expect(await member.getByLabel('Role').inputValue()).toBe('role-manager');
    await member.getByRole('button', { name: 'Switch off' }).click();
    await page.getByRole('dialog', { name: 'Switch off Chika Eze?' }).getByRole('button', { name: 'Switch off' }).click();
    await toast(page, 'Chika Eze switched off');
    await chika.getByText('Off', { exact: true }).waitFor();
    expect(b.operators.find((o) => o.email === 'chika@mamaput.ng')?.is_active).toBe(false);
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 150_000);
});

describe('roles and locations', () => {
  it('saves a role with the chosen permissions', async () => {
    const page = await sharedAt('/settings/roles', 'Roles');
    const manager = page.getByRole('button', { name: 'Manager' });
    await manager.waitFor();
    expect(await manager.textContent()).toContain('Partial access · 7 permissions');
    expect(await page.getByRole('button', { name: 'Cashier' }).textContent()).toContain('Limited access · 3 permissions');
    await picture(page, 'settings-roles');

    await page.getByRole('button', { name: 'New role' }).first().click();
    await page.getByRole('heading', { level: 1, name: 'New role' }).waitFor();
    await page.getByLabel('Role name').fill('  Stock keeper ');
    const selectInventory = page.getByRole('button', { name: 'Select all Inventory' });
    await page.getByLabel('View inventory items').check();
    await selectInventory.click();
    await page.getByRole('button', { name: 'Clear all Inventory' }).waitFor();
    await page.getByLabel('View POS sales').check();
    await screenshot(page, 'settings-roles-editor');
    await page.getByRole('region', { name: 'Unsaved changes' }).getByRole('button', { name: 'Save changes' }).click();
    await toast(page, 'Role created');
    await page.getByRole('button', { name: 'Stock keeper' }).waitFor();
    const role = cloud.state.business(account.businessId).roles.find((r) => r.name === 'Stock keeper');
    expect(role?.permissions.slice().sort()).toEqual(
      ['business:view', 'inventory:create', 'inventory:delete', 'inventory:update', 'inventory:view', 'sales:view'].sort(),
    );

    // Editing: untick one and save; the cloud keeps exactly the rest.
    await page.getByRole('button', { name: 'Stock keeper' }).click();
    await page.getByLabel('Delete inventory item').uncheck();
    await page.getByRole('region', { name: 'Unsaved changes' }).getByRole('button', { name: 'Save changes' }).click();
    await toast(page, 'Role saved');
    await expect.poll(() => role?.permissions.includes('inventory:delete')).toBe(false);
    expect(role?.permissions).toHaveLength(5);
    expect(page.errors).toEqual([]);
  }, 120_000);

  it('opens a location priced in euros with naira chosen, and adds one', async () => {
    const page = await sharedAt('/settings/locations', 'Locations');
    const shop = page.getByRole('button', { name: 'Balogun shop' });
    await shop.waitFor();
    expect(await shop.textContent()).toContain('12 Balogun Street · Prices in EUR');
    await shop.click();
    const dialog = page.getByRole('dialog', { name: 'Balogun shop' });
    expect(await dialog.getByLabel('Prices at this location in').inputValue()).toBe('NGN');
    await dialog.getByRole('button', { name: 'Close' }).click().catch(() => page.keyboard.press('Escape'));
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Add location' }).first().click();
    const add = page.getByRole('dialog', { name: 'Add a location' });
    const save = add.getByRole('button', { name: 'Add location' });
    await add.getByLabel('Name').fill('Ikeja shop');
    expect(await save.isDisabled()).toBe(true);
    await add.getByLabel('Address').fill(' 3 Allen Avenue, Ikeja ');
    await add.getByRole('switch', { name: 'Can be picked on the till' }).click();
    await save.click();
    await toast(page, 'Location added');
    await page.getByRole('button', { name: 'Ikeja shop' }).waitFor();
    expect(cloud.state.business(account.businessId).locations.find((l) => l.name === 'Ikeja shop')).toMatchObject({
      address: '3 Allen Avenue, Ikeja',
      pricing_currency: 'NGN',
      is_active: false,
    });
    await picture(page, 'settings-locations');
    expect(page.errors).toEqual([]);
  }, 120_000);
});

describe('the cloud account', () => {
  it('changes the password with the e-mailed code: the new one signs in, the old one does not', async () => {
    const page = await openAt('/settings/security', 'Password and two-step', { clock: true });
    await page.getByText('Changing it asks for a code we email you, to confirm it is you.').waitFor();
    await screenshot(page, 'settings-security-linked');
    await page.getByRole('button', { name: 'Change password' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change your password' });
    await dialog.getByLabel('Current password').fill(account.password);
    await dialog.getByLabel('New password', { exact: true }).fill(account.password);
    await dialog.getByLabel('Confirm new password').fill(account.password);
    await dialog.getByRole('button', { name: 'Email me a code' }).click();
    await dialog.getByText('The new password must be different from the current one.').waitFor();

    const next = 'Fresh-pass-77';
    await dialog.getByLabel('New password', { exact: true }).fill(next);
    await dialog.getByLabel('Confirm new password').fill(next);
    await dialog.getByRole('button', { name: 'Email me a code' }).click();
    const code = dialog.getByLabel('Code we emailed you');
    await code.waitFor();
    await dialog.getByRole('button', { name: /^Send a new code in \d+s$/ }).waitFor();
    const sent = cloud.state.lastCode(account.email)!;
    const wrong = sent === '111111' ? '222222' : '111111';
    await code.fill(wrong);
    await dialog.getByRole('button', { name: 'Update password' }).click();
    await toast(page, 'That code is wrong or has expired. A wrong try uses the code up, so send a new one.');
    expect(await code.inputValue()).toBe('');
    await screenshot(page, 'settings-security-password');

    // The wrong try used the code up: a new one, once the wait is over. The wait counts down one
    // timer a second, each set once the last second is drawn, so a jump of the clock moves it by
    // one: move it a second at a time, each time the count shows the step.
    const again = dialog.getByRole('button', { name: /^Send a new code/ });
    for (let step = 0, left = await again.textContent(); left !== 'Send a new code'; step++, left = await again.textContent()) {
      expect(step, `the wait still reads "${left}"`).toBeLessThan(40);
      await page.clock.fastForward(1000);
      await expect.poll(() => again.textContent()).not.toBe(left);
    }
    await dialog.getByRole('button', { name: 'Send a new code', exact: true }).click();
    await expect.poll(() => cloud.state.lastCode(account.email)).toBeTruthy();
    await code.fill(` ${cloud.state.lastCode(account.email)} `);
    await dialog.getByRole('button', { name: 'Update password' }).click();
    await toast(page, 'Password updated');
    await dialog.waitFor({ state: 'detached' });
    expect(await loginStatus(account.email, account.password)).toBe(401);
    // Two-step is on, so the right password is answered with a code sent.
    expect(await loginStatus(account.email, next)).toBe(202);
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 150_000);

  it('turns two-step sign-in off with a code and on again, and the password row follows', async () => {
    const page = await sharedAt('/settings/security', 'Password and two-step');
    await page.getByRole('switch', { name: 'Two-step sign-in' }).click();
    const off = page.getByRole('dialog', { name: 'Turn off two-step sign-in' });
    await off.getByText('We emailed you a code to confirm it is you. Enter it below.').waitFor();
    await off.getByLabel('Verification code').fill(cloud.state.lastCode(account.email)!);
    await screenshot(page, 'settings-security-two-step-off');
    await off.getByRole('button', { name: 'Turn off' }).click();
    await toast(page, 'Two-step sign-in is off');
    expect(cloud.state.userByEmail(account.email)!.mfa).toBe(false);
    await expect.poll(() => page.getByRole('button', { name: 'Change password' }).isDisabled()).toBe(true);
    await page.getByText('Turn on two-step sign-in first.', { exact: false }).waitFor();

    await page.getByRole('switch', { name: 'Two-step sign-in' }).click();
    const on = page.getByRole('dialog', { name: 'Turn on two-step sign-in?' });
    await on.getByText(`From the next sign-in, you will need a code sent to ${account.email}.`, { exact: false }).waitFor();
    await on.getByRole('button', { name: 'Turn on' }).click();
    await toast(page, 'Two-step sign-in is on');
    expect(cloud.state.userByEmail(account.email)!.mfa).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: 'Change password' }).isEnabled()).toBe(true);

    await page.evaluate(() => (window.location.hash = '/settings/lock'));
    await page.getByRole('heading', { level: 1, name: 'Lock' }).waitFor();
    await picture(page, 'settings-lock');
    expect(page.errors).toEqual([]);
  }, 120_000);
});
