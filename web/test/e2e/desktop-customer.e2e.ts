// The customer window of the real program on a computer with two monitors: with "Show the sale
// to the customer" on, the till opens it full screen on the monitor the till is not on, and it
// closes when the setting is turned off. Looked at from outside, as the X server sees it.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { OWNER, screensDir } from './support';
import { desktopOverStore } from './support/desktop-store';
import {
  button,
  desktopReady,
  dialog,
  field,
  hasTool,
  SECOND_MONITOR,
  receiptSettingsAtDoor,
  sleep,
  twoMonitorsReady,
} from './support/desktop';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };

const ready = desktopReady() && twoMonitorsReady() && hasTool('xdotool') && hasTool('xprop');

describe.skipIf(!ready)('the customer window on a second monitor', () => {
  const shop = desktopOverStore('customer', [RICE], { twoMonitors: true });

  const x = (cmd: string, args: string[]) =>
    spawnSync(cmd, args, { env: { ...process.env, DISPLAY: shop.desktop.display }, encoding: 'utf8', timeout: 10_000 });
  const customerWindows = () =>
    x('xdotool', ['search', '--onlyvisible', '--name', '^Customer display$']).stdout.split('\n').filter(Boolean);

  async function waitFor<T>(what: string, probe: () => T | null, timeoutMs = 30_000): Promise<T> {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const v = probe();
      if (v !== null) return v;
      if (Date.now() > until) throw new Error(`Waited in vain: ${what}`);
      await sleep(300);
    }
  }

  it('opens full screen on the other monitor and closes when the setting goes off', async () => {
    const d = shop.desktop.driver;
    const door = `//select/option[starts-with(normalize-space(.), '${OWNER.name}')]`;
    await receiptSettingsAtDoor(d, { autoPrint: false, customerScreen: true }, door);
    await d.click(door, 60_000);
    await d.type(field('Password'), OWNER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    expect(customerWindows()).toEqual([]);

    // The till opens the customer window as soon as it is on screen.
    await d.script(`location.hash = '#/pos'`);
    const shift = dialog('Start your shift');
    await d.find(shift);
    await d.type(`${shift}${field('Cash in your drawer (₦)')}`, '10000');
    await d.click(`${shift}${button('Start shift')}`);
    const id = await waitFor('the customer window', () => customerWindows()[0] ?? null);
    const geometry = Object.fromEntries(
      x('xdotool', ['getwindowgeometry', '--shell', id])
        .stdout.split('\n')
        .filter((l) => l.includes('='))
        .map((l) => l.split('=') as [string, string])
        .map(([k, v]) => [k, Number(v)]),
    ) as { X: number; Y: number; WIDTH: number; HEIGHT: number };
    const m = SECOND_MONITOR;
    expect(geometry.X).toBe(m.x);
    expect(geometry.Y).toBe(m.y);
    expect(geometry.WIDTH).toBe(m.width);
    expect(geometry.HEIGHT).toBe(m.height);
    const state = x('xprop', ['-id', id, '_NET_WM_STATE']).stdout;
    expect(state).toContain('_NET_WM_STATE_FULLSCREEN');

    // The sale follows on the customer's side: the scanned line, then the finished sale.
    await d.type(`//input[@aria-label='Search products']`, '5012345678900\uE007');
    await d.find(`//*[@data-testid='cart-line' and contains(., 'Rice 5kg')]`);
    const till = await d.currentWindow();
    let other: string | undefined;
    for (let until = Date.now() + 30_000; !other && Date.now() < until; await sleep(300)) {
      other = (await d.windows()).find((h) => h !== till);
    }
    expect(other, 'the customer window is one the driver sees').toBeTruthy();
    await d.toWindow(other!);
    await d.find(`//*[@data-stage='items' and contains(., 'Rice 5kg')]`);
    x('import', ['-window', 'root', path.join(screensDir, 'desktop-customer-two-monitors.png')]);
    await d.toWindow(till);
    await d.click(`//button[starts-with(normalize-space(.), 'Complete sale')]`);
    await d.find(`//*[@data-testid='done-panel']`);
    await d.toWindow(other!);
    await d.find(`//*[@data-stage='done']`);
    await d.toWindow(till);

    // Turned off in the receipt settings: the window goes at once.
    await d.script(`location.hash = '#/settings/receipt'`);
    await d.click(`//button[@role='switch' and @aria-label='Show the sale to the customer']`);
    await d.click(`//*[@role='region' and @aria-label='Unsaved changes']//button[normalize-space(.)='Save changes']`);
    await waitFor('the customer window to close', () => (customerWindows().length === 0 ? true : null), 15_000);
  }, 120_000);
});
