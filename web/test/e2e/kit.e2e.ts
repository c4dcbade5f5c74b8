// The kit in a real browser: the modal stack's keys, focus and backdrop, toasts shown once, tooltips and key caps.
// Drawn from the kit's gallery page, built (when its sources changed) and served by Vite on its own;
// no store or host is needed.
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, screenshot, toastsOver } from './support';
import { buildCache, buildOnce } from './support/build';
import { webRoot } from '../shell/serve';

let server: PreviewServer;
let browser: Browser;
let base: string;
const configFile = new URL('../../vite.config.ts', import.meta.url).pathname;
const outDir = path.join(buildCache, 'vorna-kit-gallery');

beforeAll(async () => {
  await buildOnce({
    root: webRoot,
    outDir,
    stamp: `${outDir}.json`,
    configFile,
    mode: 'production',
    logLevel: 'error',
    input: new URL('../kit/gallery.html', import.meta.url).pathname,
  });
  server = await preview({ configFile, logLevel: 'error', build: { outDir }, preview: { port: 0, host: '127.0.0.1' } });
  const address = server.httpServer.address();
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/test/kit/gallery.html`;
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

let shared: (Page & { errors: string[] }) | undefined;

// Every test and view starts from a freshly loaded document, in one page: the gallery keeps
// nothing in the browser's storage, so a context of its own for each would only add the context's
// set-up and a cold load. What a page keeps across a load is put back: its size, and the pointer,
// which left over a control would start the next document's tooltip.
async function open(view = ''): Promise<Page & { errors: string[] }> {
  shared ??= await openPage(browser, { motion: true });
  const page = shared;
  await page.mouse.move(0, 0);
  await page.setViewportSize({ width: 1280, height: 800 });
  // Through a blank page, so that a view differing only after the # is a new document too.
  await page.goto('about:blank');
  page.errors.length = 0;
  await page.goto(`${base}${view}`);
  await page.getByRole('heading').first().waitFor();
  return page;
}

const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || '');

describe('the kit in Chromium', () => {
  it('keeps keys and focus inside the top dialog and gives focus back', async () => {
    const page = await open();
    const opener = page.getByRole('button', { name: 'Open dialog' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Edit product' });
    await dialog.waitFor();
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe('Rice 5kg');

    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe('7,500');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('More about this product');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Cancel');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Save');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Close');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('Save');

    // a second dialog on top: Escape closes only it, and focus returns to what opened it
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Are you sure?' }).waitFor();
    await screenshot(page, 'kit-two-dialogs');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Are you sure?' }).waitFor({ state: 'detached' });
    expect(await dialog.isVisible()).toBe(true);
    expect(await focused(page)).toBe('Save');

    // once a field is edited a backdrop click keeps the dialog; Escape still closes it
    await dialog.getByLabel('Name', { exact: true }).fill('Rice 10kg');
    await page.mouse.click(20, 400);
    expect(await dialog.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('Open dialog');

    // untouched, a backdrop click closes it
    await opener.click();
    await dialog.waitFor();
    await page.mouse.click(20, 400);
    await dialog.waitFor({ state: 'detached' });
    expect(page.errors).toEqual([]);
  });

  it('draws a menu opened inside a dialog above the dialog, and Escape closes the menu first', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Open dialog' }).click();
    await page.getByRole('button', { name: 'More about this product' }).click();
    const item = page.getByRole('menuitem', { name: 'Make a copy' });
    await item.waitFor();
    const box = (await item.boundingBox())!;
    const onTop = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('[role="menuitem"]')?.textContent ?? '',
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(onTop).toBe('Make a copy');
    await page.keyboard.press('Escape');
    await item.waitFor({ state: 'detached' });
    expect(await page.getByRole('dialog', { name: 'Edit product' }).isVisible()).toBe(true);
  });

  it('draws a menu opened inside a side panel above the panel', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Open panel' }).click();
    await page.getByRole('button', { name: 'More about this sale' }).click();
    const item = page.getByRole('menuitem', { name: 'Print receipt' });
    await item.waitFor();
    const box = (await item.boundingBox())!;
    const onTop = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('[role="menuitem"]')?.textContent ?? '',
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(onTop).toBe('Print receipt');
  });

  it('opens the period picker outside a page that clips it, with the calendar in reach', async () => {
    const page = await open();
    await page.getByRole('button', { name: /^Period: This week/ }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a period' });
    await picker.getByRole('button', { name: 'Enter custom range' }).click();
    const apply = picker.getByRole('button', { name: 'Apply' });
    const box = (await apply.boundingBox())!;
    const onTop = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? '', [box.x + box.width / 2, box.y + box.height / 2]);
    expect(onTop).toBe('Apply');
    await apply.click();
    await page.getByRole('button', { name: /^Period: Custom range/ }).waitFor();
  });

  it('shows the close tooltip after a moment', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Open dialog' }).click();
    await page.getByRole('button', { name: 'Close' }).hover();
    const tip = page.getByRole('tooltip');
    await tip.waitFor();
    expect(await tip.textContent()).toContain('Close (Esc)');
  });

  it('shows a repeated toast once, bumps it, and lets an error go after 10 s', async () => {
    const page = await openPage(browser, { motion: true });
    await page.clock.install();
    await page.goto(base);
    await page.getByRole('heading').first().waitFor();
    const region = page.getByRole('region', { name: 'Notifications' });
    const error = page.getByRole('button', { name: 'Toast error' });
    // The page's own clock when a bump last reached the toast, for the ten seconds counted from the
    // last bump: the toast restarts its count when it takes the change, which on a loaded machine can
    // be a long moment after the press.
    await page.evaluate(() =>
      new MutationObserver((changes) => {
        for (const c of changes) {
          const el = c.target as Element;
          const now = /bump[AB]/.exec(el.className)?.[0];
          if (el.hasAttribute('data-toast') && now && !c.oldValue?.includes(now))
            (window as unknown as { lastBump: number }).lastBump = Date.now();
        }
      }).observe(document.body, { subtree: true, attributeFilter: ['class'], attributeOldValue: true }),
    );
    await error.click();
    const toast = page.locator('[data-toast]');
    await toast.first().waitFor();
    // The toast takes a press's change a moment after it, on a loaded machine a long moment.
    for (const bump of [/bumpA/, /bumpB/]) {
      await error.click();
      await expect.poll(async () => (await toast.first().getAttribute('class')) ?? '').toMatch(bump);
    }
    expect(await toast.count()).toBe(1);
    expect(await region.getByRole('button', { name: 'Dismiss message' }).count()).toBe(1);
    // The clock still runs with real time until it is paused: stop it, and count how much of the ten
    // seconds a loaded machine has already spent since the last bump.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    const spent = await page.evaluate(() => Date.now() - (window as unknown as { lastBump: number }).lastBump);
    expect(spent).toBeLessThan(9_000);
    await page.clock.runFor(9_000 - spent);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(2_000);
    await toast.first().waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('lets a click through a toast reach the button beneath, and fades the toast under the pointer', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Toast error' }).click();
    const toast = page.locator('[data-toast]').first();
    await toast.waitFor();
    // It slides into its place once mounted; measured only when it stands still there.
    await page.locator('[data-toast]').waitFor();
    let box = (await toast.boundingBox())!;
    await expect
      .poll(async () => {
        const before = box;
        box = (await toast.boundingBox())!;
        return before.x === box.x && before.y === box.y && before.height === box.height;
      })
      .toBe(true);
    // A page's own button where the toast landed, as a header's Export or the till's Cash would be.
    await page.evaluate(({ x, y }) => {
      const b = document.createElement('button');
      b.textContent = 'Beneath';
      Object.assign(b.style, { position: 'fixed', left: `${x - 40}px`, top: `${y - 15}px`, width: '80px', height: '30px' });
      b.onclick = () => b.setAttribute('data-pressed', String(Number(b.getAttribute('data-pressed') ?? 0) + 1));
      document.body.append(b);
    }, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(() => toast.getAttribute('data-see-through')).toBe('');
    await expect.poll(() => toast.evaluate((el) => Number(getComputedStyle(el).opacity))).toBeLessThan(0.5);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    expect(await page.getByRole('button', { name: 'Beneath' }).getAttribute('data-pressed')).toBe('1');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 200);
    await expect.poll(() => toast.getAttribute('data-see-through')).toBeNull();
    // Its own close button still takes the pointer.
    await toast.getByRole('button', { name: 'Dismiss message' }).click();
    await toast.waitFor({ state: 'detached' });
  });

  it('keeps toasts off a header\'s buttons, a dialog, a side panel and its menu at 1024x768, and waits where no room is left', async () => {
    const page = await open();
    await page.setViewportSize({ width: 1024, height: 768 });
    const toast = (message: string, type = 'success') =>
      page.evaluate(([m, t]) => (window as unknown as { kitToast: (m: string, t: string) => void }).kitToast(m, t), [message, type]);
    const widths = () => page.locator('[data-toast]:not([data-leaving])').evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().width)));
    // A page header's actions at the top right, as every list page has them.
    await page.evaluate(() => {
      const actions = document.createElement('div');
      actions.setAttribute('data-keep-clear', '');
      Object.assign(actions.style, { position: 'fixed', right: '32px', top: '24px', width: '260px', height: '40px' });
      actions.innerHTML = '<button>Export</button><button>New product</button>';
      document.body.append(actions);
    });
    await toast('Product saved.');
    await toast('Could not save the product. Check your connection and try again.', 'error');
    await toast('Heads up: stock counts change at midnight.', 'info');
    expect(await toastsOver(page)).toEqual({ toasts: 3, covered: [] });

    // A dialog as tall as the window leaves only the strips at its sides: the stack narrows into one.
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit product' });
    await dialog.waitFor();
    await dialog.evaluate((el) => (el.style.height = 'calc(100vh - 3rem)'));
    await toast('Price must be above zero.', 'error');
    expect(await toastsOver(page)).toEqual({ toasts: 3, covered: [] });
    for (const w of await widths()) expect(w).toBeGreaterThanOrEqual(200);
    await screenshot(page, 'kit-toasts-dialog-1024');
    // A dialog too wide to stand beside: the stack waits, and comes back whole when it closes.
    await dialog.evaluate((el) => (el.style.width = '720px'));
    await expect.poll(async () => (await toastsOver(page)).toasts).toBe(0);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await toastsOver(page)).toEqual({ toasts: 3, covered: [] });
    expect(await widths()).toEqual([400, 400, 400]);

    // A side panel down the right, and the menu opened in it.
    await page.getByRole('button', { name: 'Open panel' }).click();
    const panel = page.getByRole('complementary', { name: 'Sale S-1040' });
    await panel.waitFor();
    await toast('Receipt saved.');
    expect((await toastsOver(page)).covered).toEqual([]);
    await panel.getByRole('button', { name: 'More about this sale' }).click();
    await page.getByRole('menuitem', { name: 'Print receipt' }).waitFor();
    expect((await toastsOver(page)).covered).toEqual([]);
    expect(page.errors).toEqual([]);
  });

  it('shows key caps only while a modifier is held on the root element', async () => {
    const page = await open('#/keys');
    await page.getByRole('button', { name: 'Close' }).click();
    const capOpacity = () => page.locator('kbd[aria-hidden]').first().evaluate((el) => getComputedStyle(el).opacity);
    expect(await capOpacity()).toBe('0');
    await page.evaluate(() => document.documentElement.setAttribute('data-held', 'ctrl'));
    await expect.poll(capOpacity).toBe('1');
    expect(await page.getByText('Press a key with Ctrl held').isVisible()).toBe(true);
  });

  it('words the list menus by what is chosen', async () => {
    const page = await open('#/table');
    await page.getByRole('button', { name: 'Status', exact: true }).click();
    await page.getByRole('menuitemradio', { name: /Completed/ }).click();
    await page.getByRole('button', { name: 'Status: Completed. Change' }).waitFor();
    expect(await page.getByRole('menu').count()).toBe(0);

    await page.getByRole('button', { name: 'Columns: 1 more shown' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Customer' }).click();
    // a check row leaves the menu open, still so once the press has taken effect
    await page.getByRole('button', { name: 'Columns: 2 more shown' }).waitFor();
    expect(await page.getByRole('menu').isVisible()).toBe(true);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Filters: 1 set' }).click();
    await page.getByRole('menuitem', { name: 'Clear filters' }).click();
    await page.getByRole('button', { name: 'Filters', exact: true }).click();
    expect(await page.getByRole('menuitem', { name: 'Clear filters' }).getAttribute('aria-disabled')).toBe('true');
    expect(page.errors).toEqual([]);
  });

  it('draws the gallery views', async () => {
    for (const [view, name] of [
      ['', 'kit-gallery'],
      ['#/table', 'kit-table'],
      ['#/settings', 'kit-settings'],
      ['#/keys', 'kit-shortcuts'],
      ['#/step', 'kit-step-screen'],
      ['#/crash', 'kit-crash'],
    ]) {
      const page = await open(view);
      await screenshot(page, name);
      expect(page.errors).toEqual([]);
    }
  }, 240_000);
});
