// The frame in a real browser over the real host: who lands where, the settings search, the
// sidebar's remembered width and the crash screens.
import type { Browser } from 'playwright-core';
import { ROUTE_PATHS } from '../../shell/app/routes';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  CASHIER,
  crashScreen,
  hashPath,
  launchBrowser,
  MANAGER,
  openPage,
  openSignedIn,
  OWNER,
  type Person,
  screenshot,
  type ServedHost,
  setUpOfflineStore,
  signedInPage,
  startTestHost,
} from './support';
import { SharedPage } from './support/session';

let host: ServedHost;
let browser: Browser;

// Tests that only need a person signed in on some screen take turns on one window per person;
// those about a first load, a reload, the page clock, the window's size or local storage, or a
// question the page asks once (the till's "Start your shift", which a cashier meets on every
// screen), open their own.
const signedIn = (who: Person) =>
  new SharedPage({
    open: (path) => signedInPage(browser, host, who, path),
    rest: { path: '/settings/help', heading: 'Help and support' },
  });
const shared = { owner: signedIn(OWNER), manager: signedIn(MANAGER) };

beforeAll(async () => {
  host = await startTestHost();
  await setUpOfflineStore(host);
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  for (const one of Object.values(shared)) await one.close();
  await browser?.close();
  await host?.stop();
});

describe('where people land', () => {
  it('an owner reaches the dashboard with the full navigation', async () => {
    const page = await shared.owner.at('/dashboard');
    await expect.poll(() => hashPath(page)).toBe('/');
    const nav = page.getByRole('navigation', { name: 'Main' });
    await expect(nav.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current')).resolves.toBe('page');
    for (const name of ['New sale', 'Sales', 'Inventory', 'Reports', 'Shifts']) {
      await nav.getByRole('link', { name }).waitFor();
    }
    await screenshot(page, 'frame-dashboard');
    expect(page.errors).toEqual([]);
  });
});

describe('every route', () => {
  it('an owner reaches every path of the table, each drawing a page and none crashing', async () => {
    const page = await shared.owner.at('/');
    const ends: Record<string, string> = {};
    for (const pattern of ROUTE_PATHS) {
      const path = pattern.replace(':id', 'missing-1');
      await page.evaluate((p) => (window.location.hash = `#${p}`), path);
      await page
        .waitForFunction(() => !!document.querySelector('main')?.innerText.trim(), undefined, { timeout: 15_000 })
        .catch(async () => {
          await screenshot(page, 'frame-every-route-failed');
          throw new Error(`${path} drew nothing: ${(await page.locator('body').innerText()).slice(0, 200)}`);
        });
      // The till may ask to start a shift; that question is its own and not the page.
      if (await page.getByRole('button', { name: 'Not now' }).count()) await page.getByRole('button', { name: 'Not now' }).first().click();
      expect(await page.getByText('Something went wrong').count(), path).toBe(0);
      ends[path] = hashPath(page);
    }
    // Offline, the owner is sent away only from the linked computer's pages.
    expect(ends['/settings/lock']).toBe('/settings/account');
    expect(ends['/settings/users']).toBe('/settings/users');
    expect(ends['/inventory/missing-1']).toBe('/inventory/missing-1');
    expect(page.errors).toEqual([]);
  }, 180_000);
});

describe('redirects by role', () => {
  it('keeps a cashier on the till, replacing the refused address so Back does not bounce', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const nav = page.getByRole('navigation', { name: 'Main' });
    expect(await nav.getByRole('link').count()).toBe(1);
    await nav.getByRole('link', { name: 'New sale' }).waitFor();
    await page.evaluate(() => (window.location.hash = '#/my-sales'));
    await expect.poll(() => hashPath(page)).toBe('/my-sales');
    // On My sales the till item stays the current one.
    await expect(nav.getByRole('link', { name: 'New sale' }).getAttribute('aria-current')).resolves.toBe('page');
    await page.evaluate(() => (window.location.hash = '#/reports'));
    await expect.poll(() => hashPath(page)).toBe('/pos');
    await page.goBack();
    await expect.poll(() => hashPath(page)).toBe('/my-sales');
    const notNow = page.getByRole('button', { name: 'Not now' });
    if (await notNow.count()) await notNow.first().click();
    await screenshot(page, 'frame-cashier');
    await page.context().close();
  });

  it('keeps a cashier off every settings page, typed or from the account menu', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    for (const typed of ['#/settings/account', '#/settings/security', '#/settings/help', '#/settings/till', '#/wallet']) {
      await page.evaluate(() => (window.location.hash = '#/my-sales'));
      await expect.poll(() => hashPath(page)).toBe('/my-sales');
      await page.evaluate((to) => (window.location.hash = to), typed);
      await expect.poll(() => hashPath(page), { message: typed }).toBe('/pos');
    }
    const notNow = page.getByRole('button', { name: 'Not now' });
    if (await notNow.count()) await notNow.first().click();
    await page.getByRole('button', { name: /^Signed in: .* Account and settings$/ }).click();
    const menu = page.getByRole('menu');
    await menu.getByRole('menuitem', { name: 'Sign out' }).waitFor();
    expect(await menu.getByRole('menuitem', { name: 'Settings' }).count()).toBe(0);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it.each([
    ['a manager on the staff page goes home', MANAGER, '/settings/users', '/'],
    ['"/settings" opens the account page', OWNER, '/settings', '/settings/account'],
    ['an unknown path goes home', OWNER, '/no/such/page', '/'],
    ['the lock settings of a linked computer are not offered offline', OWNER, '/settings/lock', '/settings/account'],
  ])('%s', async (_name, who, from, to) => {
    const page = await (who === OWNER ? shared.owner : shared.manager).at(from);
    await expect.poll(() => hashPath(page)).toBe(to);
    expect(page.errors).toEqual([]);
  });

  it('shows the online-only page for cloud pages of an offline store', async () => {
    const page = await shared.owner.at('/wallet/w1');
    await page.getByRole('heading', { name: 'Wallet' }).waitFor();
    await page.getByText('Wallet is not available without a Vorna account').waitFor();
    expect(hashPath(page)).toBe('/wallet/w1');
    await page.evaluate(() => (window.location.hash = '#/sync'));
    await page.getByText('Sending to Vorna is not available without a Vorna account').waitFor();
    await screenshot(page, 'frame-online-only');
  });
});

describe('settings search', () => {
  it('lists a matching setting under its page and highlights it on arrival', async () => {
    const page = await shared.owner.at('/settings/account');
    const search = page.getByRole('searchbox', { name: 'Search settings' }).or(page.getByLabel('Search settings'));
    await search.fill('back up');
    const spot = page.getByRole('link', { name: 'Back up once a day' });
    await spot.waitFor();
    await expect(page.locator('aside a').allTextContents()).resolves.toEqual([
      'Backup',
      'Back up once a day',
      'Also back up when Vorna is closed',
    ]);
    await screenshot(page, 'frame-settings-search');
    // The backup page is another area's; a row carrying the slug stands in for it.
    await page.evaluate(() => {
      const row = document.createElement('div');
      row.setAttribute('data-find', 'back-up-once-a-day');
      row.setAttribute('data-find-row', '');
      row.style.marginTop = '3000px';
      row.textContent = 'Back up once a day';
      document.querySelector('[data-page]')!.append(row);
    });
    await spot.click();
    await page.waitForSelector('[data-find="back-up-once-a-day"][data-found]');
    await expect.poll(() => hashPath(page)).toBe('/settings/backup');
    const inView = () =>
      page.evaluate(() => {
        const r = document.querySelector('[data-find="back-up-once-a-day"]')!.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    await expect.poll(inView).toBe(true);
    await page.waitForSelector('[data-find="back-up-once-a-day"]:not([data-found])', { timeout: 4000 });
    expect(await search.inputValue()).toBe('');
  });

  it('says when nothing matches, ignores Enter then, and Escape clears the text', async () => {
    const page = await shared.owner.at('/settings/account');
    const search = page.getByLabel('Search settings');
    await search.fill('zebra');
    await page.getByText('No setting matches “zebra”.').waitFor();
    await search.press('Enter');
    expect(hashPath(page)).toBe('/settings/account');
    await search.press('Escape');
    expect(await search.inputValue()).toBe('');
    await search.fill('2fa');
    // Offline the two-step spot is not offered, but the security page matches on its words.
    await expect(page.locator('aside a').allTextContents()).resolves.toEqual(['Password and recovery']);
    await search.press('Enter');
    await expect.poll(() => hashPath(page)).toBe('/settings/security');
  });

  it('a "?find=" naming nothing on the page clears itself', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await openSignedIn(page, host, OWNER, '/settings/account?find=not-here');
    expect(new URL(page.url()).hash).toBe('#/settings/account?find=not-here');
    await page.clock.runFor(4100);
    await expect.poll(() => new URL(page.url()).hash).toBe('#/settings/account');
    await page.context().close();
  });
});

describe('sidebar width', () => {
  const width = (page: import('playwright-core').Page) =>
    page.getByRole('navigation', { name: 'Main' }).evaluate((el) => el.getBoundingClientRect().width);

  it('Ctrl+\\ collapses it and the choice survives a reload', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/');
    await expect.poll(() => width(page)).toBe(216);
    await page.keyboard.press('Control+Backslash');
    await expect.poll(() => width(page)).toBe(72);
    expect(await page.evaluate(() => localStorage.getItem('vorna.sidebar.collapsed'))).toBe('1');
    await screenshot(page, 'frame-collapsed');
    await page.reload();
    await openSignedIn(page, host, OWNER, '/');
    await expect.poll(() => width(page)).toBe(72);
    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    await expect.poll(() => width(page)).toBe(216);
    expect(await page.evaluate(() => localStorage.getItem('vorna.sidebar.collapsed'))).toBe('0');
    await page.context().close();
  });

  it('starts folded on a narrow window with nothing stored, and folds when the window shrinks below 900', async () => {
    const narrow = await openPage(browser, { width: 1000 });
    await openSignedIn(narrow, host, OWNER, '/');
    await expect.poll(() => width(narrow)).toBe(72);
    expect(await narrow.evaluate(() => localStorage.getItem('vorna.sidebar.collapsed'))).toBeNull();
    await narrow.context().close();

    const wide = await openPage(browser, { width: 1200 });
    await openSignedIn(wide, host, OWNER, '/');
    await expect.poll(() => width(wide)).toBe(216);
    await wide.setViewportSize({ width: 880, height: 800 });
    await expect.poll(() => width(wide)).toBe(72);
    expect(await wide.evaluate(() => localStorage.getItem('vorna.sidebar.collapsed'))).toBe('1');
    await wide.setViewportSize({ width: 1280, height: 800 });
    expect(await width(wide)).toBe(72);
    await wide.context().close();
  });
});

describe('keys anywhere', () => {
  it('Ctrl+N opens the till, Ctrl+M swaps till and My sales, "?" lists the shortcuts', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/sales');
    await page.keyboard.press('Control+KeyN');
    await expect.poll(() => hashPath(page)).toBe('/pos');
    // The owner has no shift open, so the till asks once, however long it takes to ask; its
    // dialog holds the global keys while it is up.
    const ask = page.getByRole('dialog', { name: 'Start your shift' });
    await ask.getByRole('button', { name: 'Not now' }).click();
    await ask.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+KeyM');
    await expect.poll(() => hashPath(page)).toBe('/my-sales');
    await page.keyboard.press('Control+KeyM');
    await expect.poll(() => hashPath(page)).toBe('/pos');
    await page.evaluate(() => (window.location.hash = '#/sales'));
    await expect.poll(() => hashPath(page)).toBe('/sales');
    // Out of any field the page may focus by itself, so "?" is a key and not a character.
    await page.locator('h1').first().click();
    await page.keyboard.press('Shift+Slash');
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await dialog.waitFor();
    await dialog.getByRole('img', { name: 'Ctrl + N' }).waitFor();
    // With a dialog up the other keys wait.
    await page.keyboard.press('Control+KeyN');
    expect(hashPath(page)).toBe('/sales');
    await screenshot(page, 'frame-shortcuts');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('"/" jumps to the page\'s search field, and a held Ctrl marks the page after 200 ms', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await openSignedIn(page, host, OWNER, '/settings/account');
    await page.getByLabel('Search settings').waitFor();
    await page.keyboard.press('Slash');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Search settings');
    await page.locator('body').click({ position: { x: 700, y: 400 } });
    const held = () => page.evaluate(() => document.documentElement.getAttribute('data-held'));
    // Stop the page's clock so only runFor moves it, however slow this machine is.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.keyboard.down('Control');
    await page.clock.runFor(150);
    expect(await held()).toBeNull();
    await page.clock.runFor(100);
    expect(await held()).toBe('ctrl');
    await page.keyboard.up('Control');
    expect(await held()).toBeNull();
    await page.context().close();
  });
});

describe('selecting text', () => {
  it('a drag or Ctrl+A outside a field selects nothing, while a field still selects its own text', async () => {
    const page = await shared.owner.at('/inventory');
    const search = page.getByLabel('Search products');
    await search.waitFor();
    const selected = () => page.evaluate(() => window.getSelection()?.toString() ?? '');
    // From the page's title across the toolbar and the list, as a person dragging would.
    const title = page.getByRole('heading', { level: 1 }).first();
    const from = (await title.boundingBox())!;
    await page.mouse.move(from.x + 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 600, from.y + 400, { steps: 10 });
    await page.mouse.up();
    expect(await selected()).toBe('');
    // With nothing focused, as after a click on the page's background.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Control+A');
    expect(await selected()).toBe('');

    await search.click();
    await page.keyboard.type('soap powder');
    await page.keyboard.press('Control+A');
    const range = () => search.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd]);
    expect(await range()).toEqual([0, 11]);
    // A drag inside the field selects part of its text.
    const field = (await search.boundingBox())!;
    await page.mouse.click(field.x + field.width - 10, field.y + field.height / 2);
    await page.mouse.move(field.x + field.width - 10, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(field.x + 40, field.y + field.height / 2, { steps: 6 });
    await page.mouse.up();
    const [start, end] = (await range()) as [number, number];
    expect(end - start).toBeGreaterThan(0);
    await search.fill('');
    expect(page.errors).toEqual([]);
  });
});

describe('crash guard', () => {
  it('shows the first crash, then the repeat wording after a reload, and keeps the count in local storage', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/sales');
    await crashScreen(page);
    await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
    const record = () => page.evaluate(() => JSON.parse(localStorage.getItem('vorna.crashes') ?? 'null'));
    expect(await record()).toMatchObject({ count: 1 });
    await page.getByRole('button', { name: 'Show details' }).click();
    await page.getByText('Screen: /sales').waitFor();
    await screenshot(page, 'frame-crash');

    await page.reload();
    await openSignedIn(page, host, OWNER, '/sales');
    await crashScreen(page);
    await page.getByRole('heading', { name: 'vorna keeps stopping here' }).waitFor();
    expect(await record()).toMatchObject({ count: 2 });
    await screenshot(page, 'frame-crash-again');
    await page.getByRole('button', { name: 'Open the dashboard' }).click();
    await openSignedIn(page, host, OWNER, '/');
    expect(hashPath(page)).toBe('/');
    await page.context().close();
  });

  it('an old crash does not count, and a minute of healthy running clears the record', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    const sixMinutesAgo = Date.now() - 6 * 60_000;
    await page.addInitScript((at) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('vorna.crashes', JSON.stringify({ count: 3, at }));
        sessionStorage.setItem('seeded', '1');
      }
    }, sixMinutesAgo);
    await openSignedIn(page, host, OWNER, '/');
    await crashScreen(page);
    await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vorna.crashes')!).count)).toBe(1);

    await page.reload();
    await openSignedIn(page, host, OWNER, '/');
    await page.clock.runFor(61_000);
    expect(await page.evaluate(() => localStorage.getItem('vorna.crashes'))).toBeNull();
    await page.context().close();
  });
});
