// Where messages stand on the screens a cashier works in: the till, its dialogs and its finished
// sale, and My sales with its menu. Toasts come from real scanner bursts where the till makes them;
// every box is measured in the page and nothing the cashier needs may lie under a toast, at the
// window sizes a shop's screens have.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { scanner } from './support/scanner';
import { CASHIER, launchBrowser, openPage, openSignedIn, screenshot, setUpOfflineStore, startTestHost, type ServedHost } from './support';

// Enough products to run the cart past the bottom of a small window.
const GOODS = Array.from({ length: 14 }, (_, i) => ({
  name: `Item ${String(i + 1).padStart(2, '0')}`,
  price: 500 + i * 100,
  barcode_ref: `60000000000${String(i + 10)}`,
  quantity_in_stock: 500,
}));

let host: ServedHost;
let browser: Browser;
let page: Page & { errors: string[] };

beforeAll(async () => {
  host = await startTestHost();
  [browser] = await Promise.all([
    launchBrowser(),
    setUpOfflineStore(host, {
      seed: async (store) => {
        const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
        const cat = await svc.inventory.createCategory({ name: 'Groceries' });
        for (const p of GOODS) await svc.inventory.create({ ...p, category_id: cat.id });
      },
    }),
  ]);
  page = await openPage(browser, { motion: true });
  await openSignedIn(page, host, CASHIER, '/pos');
  const shift = page.getByRole('dialog', { name: 'Start your shift' });
  await shift.waitFor();
  await shift.getByLabel('Cash in your drawer (₦)').fill('5000');
  await shift.getByRole('button', { name: 'Start shift' }).click();
  await shift.waitFor({ state: 'detached' });
  await page.getByText('Scan the first item').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function scan(code: string) {
  expect(await scanner(page, code), 'the burst reached the page at scanner speed').toBeLessThanOrEqual(120);
}

// Every toast standing (not on its way out, not waiting) against each named box, each clipped to
// what its scrolling areas show of it: a cart line scrolled out of sight is not covered, nor is a
// menu drawn above the toast where they meet.
async function covered(targets: Record<string, string>): Promise<{ toasts: number; over: string[]; seen: Record<string, number> }> {
  // Measured once nothing moves: toasts sliding in, the lane opening, a dialog rising.
  await page.waitForFunction(
    () => {
      const w = window as unknown as { laidOut?: string };
      const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
      const at = JSON.stringify([...document.querySelectorAll('[data-toast], [data-toast-lane]')].map((el) => Object.values(el.getBoundingClientRect().toJSON())));
      const still = !moving && at === w.laidOut;
      w.laidOut = moving ? undefined : at;
      return still;
    },
    undefined,
    { polling: 200 },
  );
  return page.evaluate((targets) => {
    const shown = (el: Element) => {
      let r = el.getBoundingClientRect();
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let up = el.parentElement; up; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (!/(auto|scroll|hidden|clip)/.test(s.overflowY)) continue;
        r = up.getBoundingClientRect();
        box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
      }
      return box;
    };
    const toasts = [...document.querySelectorAll<HTMLElement>('[data-toast]')].filter(
      (t) => !t.hasAttribute('data-leaving') && t.checkVisibility({ visibilityProperty: true }),
    );
    const over: string[] = [];
    const seen: Record<string, number> = {};
    for (const [name, selector] of Object.entries(targets)) {
      const els = [...document.querySelectorAll(selector)];
      seen[name] = els.length;
      for (const el of els) {
        const b = shown(el);
        if (b.right <= b.left || b.bottom <= b.top) continue;
        for (const t of toasts) {
          const a = t.getBoundingClientRect();
          if (!(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)) continue;
          // What is drawn on top where they meet: the toast lets the pointer through, so it is made
          // to take it for the look.
          const x = (Math.max(a.left, b.left) + Math.min(a.right, b.right)) / 2;
          const y = (Math.max(a.top, b.top) + Math.min(a.bottom, b.bottom)) / 2;
          const was = t.style.pointerEvents;
          t.style.pointerEvents = 'auto';
          const topmost = document.elementFromPoint(x, y);
          t.style.pointerEvents = was;
          if (topmost && el.contains(topmost)) continue;
          over.push(`"${t.textContent}" over ${name} "${(el.textContent ?? '').trim().slice(0, 30)}"`);
        }
      }
    }
    return { toasts: toasts.length, over, seen };
  }, targets);
}

const CART = { 'a cart line': '[data-testid="cart-line"]', 'the payment panel': 'aside:has([data-testid="cash-received"])' };

// The newest line, whole inside what the cart shows.
async function inSight(name: string): Promise<boolean> {
  return page.evaluate((name) => {
    const line = [...document.querySelectorAll('[data-testid="cart-line"]')].find((l) => l.textContent?.includes(name));
    if (!line) return false;
    let area = line.parentElement;
    while (area && !/(auto|scroll)/.test(getComputedStyle(area).overflowY)) area = area.parentElement;
    const a = area!.getBoundingClientRect();
    const r = line.getBoundingClientRect();
    return r.top >= a.top - 1 && r.bottom <= a.bottom + 1;
  }, name);
}

describe('toasts on the till', () => {
  it('never lie over a cart line, the payment panel, an open menu or dialog, or the finished sale, from 1024x768 to 1920x1080', async () => {
    let next = 0;
    // A burst of goods and two codes nobody knows: success toasts and two errors, all at once.
    const burst = async (goods: number) => {
      for (let i = 0; i < goods; i++) await scan(GOODS[next++].barcode_ref);
      await scan(`99900${next}1`);
      await scan(`99900${next}2`);
      await expect.poll(() => page.getByTestId('cart-line').count()).toBe(next);
    };

    for (const [width, height] of [[1024, 768], [1366, 768]]) {
      await page.setViewportSize({ width, height });
      await burst(4);
      const now = await covered(CART);
      expect(now.toasts, `${width}x${height}`).toBe(3);
      expect(now.over, `${width}x${height}`).toEqual([]);
      expect(now.seen['the payment panel']).toBe(1);
      // The line just scanned stays in sight as the messages take their room under the cart.
      expect(await inSight(GOODS[next - 1].name), `${width}x${height}`).toBe(true);
      await screenshot(page, `toasts-till-${width}`);

      // The shift's cash menu, open with the messages up.
      await page.getByRole('button', { name: 'Cash', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Add cash' }).waitFor();
      await scan('999777001');
      const menu = await covered({ ...CART, 'the open menu': '[role="menu"]' });
      expect(menu.seen['the open menu']).toBe(1);
      expect(menu.over, `${width}x${height} with the menu open`).toEqual([]);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });

      // A dialog over the till: the messages stand beside it, above its backdrop.
      await page.getByRole('button', { name: 'Type a code' }).click();
      const dialog = page.getByRole('dialog').last();
      await dialog.waitFor();
      await page.evaluate(() => (window as unknown as { __vornaTest: { toast(m: string, k: string): void } }).__vornaTest.toast('The drawer is open.', 'info'));
      const open = await covered({ 'the dialog': '[role="dialog"][aria-modal="true"]' });
      expect(open.toasts, `${width}x${height} with a dialog`).toBeGreaterThan(0);
      expect(open.over, `${width}x${height} with a dialog`).toEqual([]);
      await screenshot(page, `toasts-till-dialog-${width}`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }

    // The rest of the sizes a shop's screen may have, with a fresh burst at each.
    for (const [width, height] of [[1280, 800], [1440, 900], [1600, 900], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await burst(1);
      const now = await covered(CART);
      expect(now.toasts, `${width}x${height}`).toBeGreaterThan(0);
      expect(now.over, `${width}x${height}`).toEqual([]);
      if (width === 1280) await screenshot(page, 'toasts-till-1280');
    }

    // The finished sale: a code nobody knows, scanned over it, says so without hiding the change.
    await page.setViewportSize({ width: 1024, height: 768 });
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await complete.click();
    await page.getByTestId('done-panel').waitFor();
    await scan('999888001');
    await scan('999888002');
    const done = await covered({ 'the finished sale': '[data-testid="done-panel"] > :first-child', 'the payment panel': CART['the payment panel'] });
    expect(done.seen['the finished sale']).toBe(1);
    expect(done.toasts).toBeGreaterThan(0);
    expect(done.over).toEqual([]);
    await screenshot(page, 'toasts-till-done-1024');
    expect(page.errors).toEqual([]);
  });
});

describe('toasts on My sales', () => {
  it("keep off the sale's menu and its receipt", async () => {
    await page.getByRole('link', { name: 'My sales' }).click();
    await page.getByRole('heading', { name: 'My sales' }).waitFor();
    await page.getByRole('row').nth(1).click();
    await page.locator('#mysales-receipt').waitFor();
    // The till's last messages are let go first.
    const dismiss = page.locator('[data-toast]:not([data-leaving])').getByRole('button', { name: 'Dismiss message' });
    for (let n = 0; n < 10 && (await dismiss.count()) > 0; n++) await dismiss.first().click({ timeout: 5000 }).catch(() => undefined);
    for (const [width, height] of [[1024, 768], [1366, 768]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => {
        const t = (window as unknown as { __vornaTest: { toast(m: string, k: string): void } }).__vornaTest;
        t.toast('Receipt saved to your Downloads folder.', 'success');
        t.toast('Could not reach the printer. Check it is on and try again.', 'error');
      });
      await page.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Take goods back' }).waitFor();
      const now = await covered({ 'the open menu': '[role="menu"]', 'the receipt': '#mysales-receipt' });
      // A late message of the till's may still be going; the two raised here must both show.
      expect(now.toasts, `${width}x${height}`).toBeGreaterThanOrEqual(2);
      expect(now.over, `${width}x${height}`).toEqual([]);
      await screenshot(page, `toasts-mysales-${width}`);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
    expect(page.errors).toEqual([]);
  });
});
