// The till as a cashier's hands and eyes meet it: a close of the window that comes while the shift
// is still starting, the line just scanned kept in sight when the messages' lane opens under the
// cart, the finished sale's receipt readable beside its messages, and a scanner's first code after
// a sale going to the sale and not into a search.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import { scanner } from './support/scanner';
import { CASHIER, hostCommand, launchBrowser, openPage, openSignedIn, screenshot, type ServedHost, setUpOfflineStore, startTestHost, useHostFromNode } from './support';

let host: ServedHost;
let browser: Browser;

// Shelf goods, each with its own EAN-13.
const ean13 = (n: number) => {
  const body = `20${String(n).padStart(10, '0')}`;
  const sum = [...body].reduce((t, d, i) => t + Number(d) * (i % 2 ? 3 : 1), 0);
  return `${body}${(10 - (sum % 10)) % 10}`;
};
const GOODS = Array.from({ length: 18 }, (_, i) => ({
  name: `Tin ${String(i + 1).padStart(2, '0')}`,
  price: 100 * (i + 1),
  barcode_ref: ean13(i + 1),
  SKU: `TIN-${String.fromCharCode(65 + i)}${i + 1}`,
}));

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      for (const g of GOODS) await svc.inventory.create({ ...g, quantity_in_stock: 500, category_id: cat.id });
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function db<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, params as never);
}

const guardUp = async () => (await hostCommand<{ enabled: boolean }>(host, 'host_close_guard')).enabled;
const askToClose = () => hostCommand(host, 'plugin:event|emit', { event: 'vorna://close-requested', payload: null });
const exits = async () => (await hostCommand<unknown[]>(host, 'host_exit_log')).length;

describe('closing the window while the shift starts', () => {
  it('asks a close that comes before the start dialog has finished, keeps the one question up for a second close, and asks again after "stay"', async () => {
    const page = await openPage(browser);
    // A busy machine, played on the page's line to the host: once "Start shift" is pressed, the
    // start dialog's own read of the last shift ended (the last of its figures it waits for) waits
    // while held, so the dialog is still finishing when the close comes.
    const LAST_ENDED = "s.status <> 'open'";
    let holding = false;
    const held: Array<() => void> = [];
    await page.routeWebSocket(/\/__vorna\/socket/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        if (!holding || !String(m).includes(LAST_ENDED)) return server.send(m);
        held.push(() => server.send(m));
      });
      server.onMessage((m) => ws.send(m));
    });
    await openSignedIn(page, host, CASHIER, '/pos');
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.waitFor();
    const exitsBefore = await exits();
    holding = true;
    await start.getByLabel('Cash in your drawer (₦)').fill('5000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await expect.poll(guardUp, { timeout: 10_000 }).toBe(true);
    // The shift is read back and shown; the start dialog still waits for the rest of its figures.
    await page.getByText(/^Shift since/).waitFor();
    await expect.poll(() => held.length).toBeGreaterThan(0);
    expect(await start.isVisible()).toBe(true);

    await askToClose();
    const leave = page.getByRole('dialog', { name: 'End your shift first?' });
    await leave.waitFor();
    // The start dialog's figures come; it puts itself away, and the question stays.
    holding = false;
    for (const send of held.splice(0)) send();
    await page.getByText('Your shift has started.').waitFor();
    await start.waitFor({ state: 'detached' });
    await page.waitForTimeout(300);
    expect(await leave.isVisible()).toBe(true);

    // The close pressed again while the question is up: still one question, nobody quits.
    await askToClose();
    await page.waitForTimeout(500);
    expect(await page.getByRole('dialog').count()).toBe(1);
    expect(await exits()).toBe(exitsBefore);

    // "Stay" re-arms the guard, and the next close asks again.
    await page.keyboard.press('Escape');
    await leave.waitFor({ state: 'detached' });
    expect(await guardUp()).toBe(true);
    await askToClose();
    await leave.waitFor();
    await page.keyboard.press('Escape');
    await leave.waitFor({ state: 'detached' });
    expect(await exits()).toBe(exitsBefore);
    expect(await db<{ status: string; opening_cash: number }>('SELECT status, opening_cash FROM shifts')).toEqual([{ status: 'open', opening_cash: 500_000 }]);
    await page.context().close();
  });
});

// The cashier at the till with their shift open (started here when it is not yet).
async function atTill(page: Page): Promise<void> {
  await openSignedIn(page, host, CASHIER, '/pos');
  const start = page.getByRole('dialog', { name: 'Start your shift' });
  const search = page.getByRole('searchbox', { name: 'Search products' });
  const open = page.getByText(/^Shift since/);
  await Promise.race([start.waitFor(), open.waitFor()]);
  if (await start.isVisible()) {
    await start.getByLabel('Cash in your drawer (₦)').fill('5000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await start.waitFor({ state: 'detached' });
  }
  await search.waitFor();
}

async function scan(page: Page, code: string): Promise<void> {
  expect(await scanner(page, code), 'the burst reached the page at scanner speed').toBeLessThanOrEqual(120);
}

const toasts = (page: Page) => page.locator('[data-toast-lane] [data-toast]');

async function dismissToasts(page: Page): Promise<void> {
  await page.evaluate(() => {
    for (const b of document.querySelectorAll<HTMLButtonElement>('[data-toast]:not([data-leaving]) button[aria-label="Dismiss message"]')) b.click();
  });
  await expect.poll(() => toasts(page).count()).toBe(0);
}

// Where the newest line stands against the cart's visible box, and whether the cart scrolls.
const newestLine = (page: Page) =>
  page.evaluate(() => {
    const rows = [...document.querySelectorAll<HTMLElement>('[data-testid="cart-line"]')];
    const row = rows[rows.length - 1];
    const cart = row.closest<HTMLElement>('[data-toast-lane]')?.previousElementSibling ?? (document.querySelector('[data-toast-lane]')!.previousElementSibling as HTMLElement);
    const r = row.getBoundingClientRect();
    const c = cart.getBoundingClientRect();
    return { name: row.textContent ?? '', top: r.top - c.top, bottom: c.bottom - r.bottom, full: cart.scrollHeight > cart.clientHeight };
  });

describe('the line just scanned', () => {
  for (const [width, height] of [
    [1024, 768],
    [1280, 800],
  ]) {
    it(`stays in sight at ${width}x${height} when the cart is full and the messages' lane opens under it`, async () => {
      const page = await openPage(browser, { width, height });
      await atTill(page);
      // Scanned one by one, each into a quiet lane, until the lines have filled the cart and more:
      // whichever line opens the lane, it is in sight while its message stands.
      let over = 0;
      for (let n = 0; n < GOODS.length && over < 2; n += 1) {
        await dismissToasts(page);
        await scan(page, GOODS[n].barcode_ref);
        await expect.poll(() => page.getByTestId('cart-line').count()).toBe(n + 1);
        await toasts(page).first().waitFor();
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        for (let look = 0; look < 2; look += 1) {
          const line = await newestLine(page);
          expect(line.name).toContain(GOODS[n].name);
          expect(line.top, `line ${n + 1} below the cart's top edge`).toBeGreaterThanOrEqual(-1);
          expect(line.bottom, `line ${n + 1} above the cart's bottom edge`).toBeGreaterThanOrEqual(-1);
          if (look === 0) await page.waitForTimeout(150);
        }
        if ((await newestLine(page)).full) over += 1;
      }
      expect(over, 'the lines filled the cart').toBe(2);
      expect(await toasts(page).count()).toBeGreaterThan(0);
      await screenshot(page, `till-newest-line-${width}`);
      await page.getByRole('button', { name: 'Clear' }).click();
      await page.getByRole('dialog', { name: 'Clear this sale?' }).getByRole('button', { name: 'Clear the sale' }).click();
      await page.context().close();
    });
  }
});

describe('a finished sale', () => {
  it('keeps its receipt readable at 1024x768 beside the sale\'s messages, and the first code scanned after it starts the next sale without a search', async () => {
    const page = await openPage(browser, { width: 1024, height: 768 });
    await atTill(page);
    await dismissToasts(page);
    for (const g of GOODS.slice(0, 3)) await scan(page, g.barcode_ref);
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(3);
    await expect.poll(() => toasts(page).count()).toBe(3);
    await page.getByRole('button', { name: /^Complete sale/ }).click();
    const preview = page.locator('[data-testid="done-panel"] [aria-label="Receipt"]');
    await preview.waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const withMessages = (await preview.boundingBox())!.height;
    await screenshot(page, 'till-done-1024');
    await dismissToasts(page);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const alone = (await preview.boundingBox())!.height;
    expect(withMessages, 'the receipt keeps its room beside the messages').toBeGreaterThanOrEqual(alone - 1);
    expect(alone).toBeGreaterThan(250);

    // The cursor rests on the finished sale; the scanner's next code goes to the next sale.
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await expect.poll(focused).toBe('Finished sale');
    await page.evaluate(() => {
      const w = window as unknown as { __searchOpened?: boolean };
      w.__searchOpened = false;
      new MutationObserver(() => {
        if (document.querySelector('[role="listbox"][aria-label="Products found"]')) w.__searchOpened = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    // A code with capitals, typed with Shift as a scanner types them.
    const next = GOODS[5];
    await scan(page, next.SKU);
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
    expect(await page.getByTestId('cart-line').textContent()).toContain(next.name);
    expect(await page.getByRole('searchbox', { name: 'Search products' }).inputValue()).toBe('');
    expect(await page.evaluate(() => (window as unknown as { __searchOpened: boolean }).__searchOpened), 'a search list opened during the scan').toBe(false);
    expect(await page.getByTestId('done-panel').count()).toBe(0);
    expect(await page.getByRole('button', { name: /^Quantity of Tin 06: 1\./ }).count()).toBe(1);

    // A person typing as fast as a scanner, with no Enter: every key lands, in order, and the
    // search runs.
    const search = page.getByRole('searchbox', { name: 'Search products' });
    await search.focus();
    await page.keyboard.type('Tin 1', { delay: 8 });
    await expect.poll(() => search.inputValue()).toBe('Tin 1');
    await page.getByRole('listbox', { name: 'Products found' }).getByRole('option', { name: /Tin 12/ }).waitFor();
    await page.keyboard.type('2', { delay: 8 });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    expect(await page.getByTestId('cart-line').nth(1).textContent()).toContain('Tin 12');

    // After the next sale, a person who types a name goes on into the search field, every letter.
    await page.getByRole('button', { name: /^Complete sale/ }).click();
    await expect.poll(focused).toBe('Finished sale');
    await page.keyboard.type('Tin 07', { delay: 90 });
    await expect.poll(() => search.inputValue()).toBe('Tin 07');
    expect(await focused()).toBe('Search products');
    await page.getByRole('listbox', { name: 'Products found' }).getByRole('option', { name: /Tin 07/ }).waitFor();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
    expect(await page.getByTestId('cart-line').textContent()).toContain('Tin 07');

    // This sale finished from the keyboard: the cursor is on the finished sale, and shown there.
    // Then the cashier clicks into the search field: a scan there also goes to the sale, and no
    // search opens on the way.
    await page.keyboard.press('Control+Enter');
    await expect.poll(focused).toBe('Finished sale');
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
    await screenshot(page, 'till-done-keyboard-1024');
    await search.click();
    await page.evaluate(() => ((window as unknown as { __searchOpened?: boolean }).__searchOpened = false));
    await scan(page, GOODS[8].barcode_ref);
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
    expect(await page.getByTestId('cart-line').textContent()).toContain('Tin 09');
    expect(await search.inputValue()).toBe('');
    expect(await page.evaluate(() => (window as unknown as { __searchOpened: boolean }).__searchOpened), 'a search list opened during the scan').toBe(false);
    await page.context().close();
  });
});
