// The till in the real desktop window: a cashier signs in, a scanner types a code, the sale is paid
// in cash and the receipt is on screen.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { CASHIER, screensDir } from './support';
import { desktopOverStore } from './support/desktop-store';
import { button, desktopReady, dialog, field, receiptSettingsAtDoor, sleep } from './support/desktop';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };
// What a burst that lost its first key would find.
const DECOY = { name: 'Decoy', price: 100, barcode_ref: RICE.barcode_ref.slice(1), quantity_in_stock: 20 };

describe.skipIf(!desktopReady())('the till in the real desktop window', () => {
  const shop = desktopOverStore('till', [RICE, DECOY]);

  it('scans a code, takes cash and shows the receipt', async () => {
    const d = shop.desktop.driver;
    const door = `//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`;
    // No printer here: the print dialog is not wanted over the window this walk drives.
    await receiptSettingsAtDoor(d, { autoPrint: false, customerScreen: false }, door);
    await d.click(door, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    await d.script(`location.hash = '#/pos'`);

    const shift = dialog('Start your shift');
    await d.find(shift);
    // The dialog opened by itself holds the focus: the count typed at once on the keyboard lands
    // in it, not in the till's search behind.
    for (let i = 0; i < 100 && !(await d.script<boolean>(`return !!document.activeElement?.closest('[role="dialog"]')`)); i++) await sleep(100);
    const keyboard = spawnSync('xdotool', ['search', '--name', 'Vorna Desktop', 'windowfocus', '--sync', 'type', '--delay', '30', '10000'], {
      env: { ...process.env, DISPLAY: shop.desktop.display },
      encoding: 'utf8',
      timeout: 30_000,
    });
    expect(keyboard.status, keyboard.stderr).toBe(0);
    await expect
      .poll(() => d.script<string>(`return document.querySelector('[role="dialog"] input')?.value ?? ''`), { timeout: 10_000 })
      .toMatch(/^(₦\s?)?10,?000$/);
    expect(await d.script<string>(`return document.querySelector('input[aria-label="Search products"]')?.value ?? ''`)).toBe('');
    // The header has a button of the same name, behind the dialog.
    await d.click(`${shift}${button('Start shift')}`);
    await d.gone(dialog('Start your shift'));
    await d.find(`//*[normalize-space(.)='Scan the first item']`);

    // A scanner types into the search: a burst of keys and Enter.
    await d.type(`//input[@aria-label='Search products']`, `${RICE.barcode_ref}\uE007`);
    await d.find(`//*[@data-testid='cart-line' and contains(., '${RICE.name}')]`);
    expect(await d.script<number>(`return document.querySelectorAll('[data-testid="cart-line"]').length`)).toBe(1);
    expect(await d.text(`//*[@data-testid='till-total']`)).toBe('₦1,500');

    // A keyboard-wedge scanner is a keyboard to the X server: its keys come 10 ms apart, then Enter.
    const scanner = async (code: string) => {
      const x = spawnSync('xdotool', ['search', '--name', 'Vorna Desktop', 'windowfocus', '--sync', 'key', '--delay', '10', ...[...code].map((c) => (c === '-' ? 'minus' : c)), 'Return'], {
        env: { ...process.env, DISPLAY: shop.desktop.display },
        encoding: 'utf8',
        timeout: 30_000,
      });
      expect(x.status, x.stderr).toBe(0);
    };
    const focused = () => d.script<string>(`return document.activeElement?.getAttribute('aria-label') ?? ''`);
    const quantity = (n: number) => `//button[starts-with(@aria-label, 'Quantity of ${RICE.name}: ${n}.')]`;
    await d.script(`window.__stamps = []; window.addEventListener('keydown', (e) => window.__stamps.push(e.timeStamp), true)`);
    const gaps = () => d.script<number[]>(`const s = window.__stamps; window.__stamps = []; return s.slice(1).map((t, i) => Math.round(t - s[i]))`);
    for (let i = 0; i < 100 && !(await focused()).startsWith(`Quantity of ${RICE.name}: 1.`); i++) await sleep(100);
    expect(await focused()).toMatch(/^Quantity of Rice 5kg: 1\./);
    // The new line's quantity button has the focus; the next burst goes to it, and then into its
    // open keypad. Each lands whole: its first digit neither opens the keypad nor is lost, so the
    // product whose code is the rest is never sold. What is checked is what the page made of the
    // burst, not how fast X delivered it; the gaps it saw are named should it be sold otherwise.
    const soldWhole = async (n: number) => {
      const sold = await d.find(quantity(n)).then(
        () => true,
        () => false,
      );
      const seen = await gaps();
      expect(sold, `the burst sold one more ${RICE.name} (the keys reached the page ${seen.join(', ')} ms apart)`).toBe(true);
      // The Enter that ends a code goes no further than the till's own listener.
      expect(seen.length, 'every key of the burst reached the page').toBe(RICE.barcode_ref.length - 1);
    };
    await scanner(RICE.barcode_ref);
    await soldWhole(2);
    await d.click(quantity(2));
    await d.find(`//*[@role='dialog']`);
    await sleep(500);
    await gaps();
    await scanner(RICE.barcode_ref);
    await soldWhole(3);
    await d.gone(`//*[@role='dialog']`);
    expect(await d.script<string[]>(`return [...document.querySelectorAll('[data-testid="cart-line"]')].map((l) => l.textContent)`)).toEqual([
      expect.stringContaining(RICE.name),
    ]);
    expect(await d.text(`//*[@data-testid='till-total']`)).toBe('₦4,500');

    await d.click(button('Complete sale'));
    await d.find(`//*[@data-testid='done-panel']`);
    const receipt = await d.text(`//*[@data-testid='done-panel']//*[@data-testid='receipt']`);
    expect(receipt).toContain(RICE.name);
    expect(receipt).toContain('₦4,500');
    await d.screenshot(path.join(screensDir, 'desktop-till-receipt.png'));
    // The faces the receipt is printed in load from the program's own files, under its own scheme.
    // The receipt declares them in an effect after it is drawn, which can come after the panel is
    // found, so each look asks any face still unloaded to load.
    const printFaces = `[...document.fonts].filter((f) => f.family.includes('Vorna Receipt'))`;
    await expect
      .poll(
        () =>
          d.script<string[]>(
            `return ${printFaces}.map((f) => { if (f.status === 'unloaded') f.load().catch(() => undefined); return f.status; })`,
          ),
        { timeout: 10_000 },
      )
      .toEqual(Array(9).fill('loaded'));

    // The same till on a 1024x768 screen, as this engine draws it.
    await d.size(1024, 768);
    for (let i = 0; i < 100 && (await d.script<number>('return innerWidth')) !== 1024; i++) await sleep(100);
    expect(await d.script<number[]>('return [innerWidth, innerHeight]')).toEqual([1024, 768]);
    // The finished sale: the line under the buttons in sight, and a receipt longer than its card
    // melting away at its foot.
    const doneAt1024 = () =>
      d.script<{ bottom: number; more: boolean; fade: string }>(
        `const next = [...document.querySelectorAll('[data-testid="done-panel"] *')].find((el) => el.textContent.trim() === 'Scan the next item to start a new sale');
         const card = document.querySelector('[data-testid="done-panel"] [aria-label="Receipt"]');
         const box = card.getBoundingClientRect();
         const foot = [...card.parentElement.children].find((c) => c !== card && /gradient/.test(getComputedStyle(c).backgroundImage) && Math.abs(c.getBoundingClientRect().bottom - box.bottom) < 2);
         return { bottom: next.getBoundingClientRect().bottom, more: card.scrollHeight - card.scrollTop - card.clientHeight > 1, fade: foot ? getComputedStyle(foot).backgroundImage : '' };`,
      );
    // The card measures itself when its size changes; give the redraw its turn.
    let done = await doneAt1024();
    for (let i = 0; i < 50 && done.more && !/gradient/.test(done.fade); i++) {
      await sleep(100);
      done = await doneAt1024();
    }
    expect(done.bottom).toBeLessThanOrEqual(768);
    if (done.more) expect(done.fade).toMatch(/gradient/);
    await d.screenshot(path.join(screensDir, 'desktop-till-done-1024.png'));

    // The next sale on the narrow till: the whole placeholder fits, "Scanner ready" clear of it,
    // and "Type a code" down to its icon.
    await scanner(RICE.barcode_ref);
    await soldWhole(1);
    const search = await d.script<{ text: number; room: number; gap: number; label: number }>(
      `const input = document.querySelector('input[aria-label="Search products"]');
       const cs = getComputedStyle(input);
       const pen = document.createElement('canvas').getContext('2d');
       pen.font = cs.font;
       const text = pen.measureText(input.placeholder).width;
       const start = input.getBoundingClientRect().left + input.clientLeft + parseFloat(cs.paddingLeft);
       const room = input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
       const row = input.closest('[data-search]');
       const ready = [...row.querySelectorAll('span')].find((s) => s.textContent === 'Scanner ready');
       const name = [...row.querySelectorAll('button[aria-label="Type a code"] span')].find((s) => s.textContent === 'Type a code');
       return { text, room, gap: ready.getBoundingClientRect().left - (start + text), label: name ? name.getBoundingClientRect().width : -1 };`,
    );
    expect(search.text).toBeLessThanOrEqual(search.room);
    expect(search.gap).toBeGreaterThan(0);
    expect(search.label).toBe(0);
    // Every face the till drew came with the program: Manrope, and the naira sign beside it.
    const faces = await d.script<string[]>(`return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, ''))`);
    expect(new Set(faces)).toEqual(new Set(['Manrope', 'Naira Sign']));
    await d.screenshot(path.join(screensDir, 'desktop-till-lines-1024.png'));

    // A person typing a name at 80 ms a key, into the search field clicked mid-sale and onto the
    // sale just finished: every key is in the field by the time it is let go, and Enter finds the
    // product by its name.
    const typed = async (text: string) => {
      await d.script(
        `window.__seen = [];
         if (!window.__seenOn) {
           window.__seenOn = true;
           window.addEventListener('keyup', (e) => { if (e.key !== 'Shift' && e.key !== 'Enter') window.__seen.push(document.querySelector('input[aria-label="Search products"]').value); }, true);
         }`,
      );
      const env = { ...process.env, DISPLAY: shop.desktop.display };
      // xdotool spends half its delay between a key's press and its release: 160 puts the presses
      // 80 ms apart.
      const keys = spawnSync('xdotool', ['search', '--name', 'Vorna Desktop', 'windowfocus', '--sync', 'type', '--delay', '160', text], { env, encoding: 'utf8', timeout: 30_000 });
      expect(keys.status, keys.stderr).toBe(0);
      await sleep(80);
      const enter = spawnSync('xdotool', ['search', '--name', 'Vorna Desktop', 'windowfocus', '--sync', 'key', 'Return'], { env, encoding: 'utf8', timeout: 30_000 });
      expect(enter.status, enter.stderr).toBe(0);
      return d.script<string[]>(`return window.__seen`);
    };
    const each = (text: string) => [...text].map((_, i) => text.slice(0, i + 1));
    await d.click(`//input[@aria-label='Search products']`);
    expect(await typed('Rice 5')).toEqual(each('Rice 5'));
    await d.find(quantity(2));
    await d.click(button('Complete sale'));
    await d.find(`//*[@data-testid='done-panel']`);
    for (let i = 0; i < 100 && (await focused()) !== 'Finished sale'; i++) await sleep(50);
    expect(await typed('rice')).toEqual(each('rice'));
    await d.find(quantity(1));
    expect(await d.script<string>(`return document.querySelector('input[aria-label="Search products"]').value`)).toBe('');
  }, 120_000);

  it('lets no key or click reach the till under the lock', async () => {
    const d = shop.desktop.driver;
    const display = shop.desktop.display;
    const x = (...args: string[]) => {
      const r = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 30_000 });
      expect(r.status, r.stderr).toBe(0);
    };
    const lines = () => d.script<number>(`return document.querySelectorAll('[data-testid="cart-line"]').length`);
    const sales = async () =>
      (await d.invoke<{ ok: { n: number }[] }>('db_all', { sql: "SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'", params: [] })).ok[0].n;
    if ((await lines()) === 0) {
      await d.type(`//input[@aria-label='Search products']`, `${RICE.barcode_ref}\uE007`);
      await d.find(`//*[@data-testid='cart-line']`);
    }
    const before = await sales();
    const [cx, cy] = await d.centre(button('Complete sale'));

    await d.click(`//button[starts-with(@aria-label, 'Signed in: ')]`);
    await d.click(`//*[@role='menuitem' and normalize-space(.)='Lock the till']`);
    const lock = `//*[@role='dialog' and @aria-label='Vorna is locked']`;
    await d.find(lock);
    // The shortcuts as the keyboard sends them, through the X server and through the driver.
    x('search', '--name', 'Vorna Desktop', 'windowfocus', '--sync', 'key', '--delay', '30', 'ctrl+Return', 'ctrl+h', 'ctrl+n', 'Return');
    await d.keys('\uE009', '\uE007');
    await d.keys('\uE009', 'h');
    // A click where "Complete sale" sits under the cover.
    x('mousemove', '--sync', String(cx), String(cy), 'click', '1');
    await sleep(1000);
    await d.find(lock);
    expect(await d.script<number>(`return document.querySelectorAll('[data-testid="done-panel"]').length`)).toBe(0);
    expect(await sales()).toBe(before);

    await d.type(`${lock}${field('Password')}`, CASHIER.password);
    await d.click(`${lock}${button('Unlock')}`);
    await d.gone(lock);
    // The sale is as it was: not completed, not held.
    expect(await lines()).toBe(1);
    expect(await d.hash()).toBe('#/pos');
    expect(await sales()).toBe(before);
  }, 120_000);
});
