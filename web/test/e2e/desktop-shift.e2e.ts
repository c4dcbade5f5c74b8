// A cashier's shift in the real desktop window: Tab inside a dialog shows where the focus is, and
// closing the window with the shift open, then choosing to count the drawer, keeps the program
// open for as long as the count takes; ending the shift then ends the program.
import { beforeAll, describe, expect, it } from 'vitest';
import { createNativeBridge, DbDriver } from '../../data/native';
import { openOfflineStore } from '../../data/store/open';
import { startServedHost } from '../shell/serve';
import { CASHIER, hostSettings, useHostFromNode } from './support';
import { testDist } from './support/build';
import { desktopOverStore } from './support/desktop-store';
import { button, desktopReady, dialog, field, sleep, xClose, xWindows } from './support/desktop';
import { spawnSync } from 'node:child_process';

// The program's wait for the page to answer a close, shortened from the shop's half minute; it
// still leaves the driver room to press "Count and end it" on a busy machine.
const WATCHDOG_MS = 10_000;

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };

// The shifts the store holds once the program has ended, read through a host of the test's own.
async function storedShifts(root: string, sql: string): Promise<Record<string, unknown>[]> {
  const host = await startServedHost(testDist, { root });
  try {
    useHostFromNode(host);
    const settings = hostSettings();
    await settings.load();
    await openOfflineStore({ bridge: createNativeBridge(), settings, makeDriver: () => new DbDriver() }, settings.get().install);
    const rows = await new DbDriver().all<Record<string, unknown>>(sql, []);
    await createNativeBridge().dbClose();
    return rows;
  } finally {
    await host.stop();
  }
}

describe.skipIf(!desktopReady('probe_pid'))('a shift in the real desktop window', () => {
  const shop = desktopOverStore('shift', [RICE], { closeWatchdogMs: WATCHDOG_MS });
  let pid: number;

  beforeAll(async () => {
    pid = (await shop.desktop.driver.invoke<{ ok: number }>('probe_pid')).ok;
  });

  const alive = () => spawnSync('kill', ['-0', String(pid)]).status === 0;

  it('rings Tab round a dialog with the focus drawn, and counts the drawer on quit for longer than the program waits for an answer', async () => {
    const d = shop.desktop.driver;
    await d.click(`//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    await d.script(`location.hash = '#/pos'`);

    const shift = dialog('Start your shift');
    await d.find(shift);
    // From the cash field, Tab goes to the note and then to the buttons: each one drawn focused.
    const focused = () =>
      d.script<{ inside: boolean; tag: string; outline: string }>(
        `var el = document.activeElement; return { inside: !!el.closest('[role="dialog"]'), tag: el.tagName, outline: getComputedStyle(el).outlineStyle }`,
      );
    await expect.poll(() => d.script<string>(`return document.activeElement.closest('[role="dialog"]') ? document.activeElement.id : ''`)).not.toBe('');
    expect(await d.script<string>(`return document.activeElement.labels[0].textContent`)).toBe('Cash in your drawer (₦)');
    const id = () => d.script<string>(`var el = document.activeElement; el.dataset.walk = el.dataset.walk || String(Math.random()); return el.dataset.walk`);
    for (let i = 0; i < 6 && (await focused()).tag !== 'BUTTON'; i += 1) {
      const before = await id();
      await d.keys('\uE004');
      await expect.poll(id).not.toBe(before);
    }
    await sleep(300);
    expect(await focused()).toEqual({ inside: true, tag: 'BUTTON', outline: 'solid' });

    await d.type(`${shift}${field('Cash in your drawer (₦)')}`, '10000');
    await d.click(`${shift}${button('Start shift')}`);
    await d.gone(shift);

    // The close button of the window: the shift is open, so the program asks first.
    const [main] = xWindows(shop.desktop.display, pid).filter((w) => w.title === 'Vorna Desktop');
    xClose(shop.desktop.display, main.id);
    const closedAt = Date.now();
    await d.find(dialog('End your shift first?'));
    await d.click(`//button[.//strong[normalize-space(.)='Count and end it']]`);
    await d.find(dialog('End your shift'));

    // Counting takes a while, longer than the close waits for an answer; the program waits
    // however long it takes.
    await sleep(closedAt + WATCHDOG_MS + 5_000 - Date.now());
    expect(alive()).toBe(true);
    await d.type(field('Cash you counted (₦)'), '10000');
    await d.click(`${dialog('End your shift')}${button('End shift')}`);
    await d.find(dialog('Shift ended'));
    // The program may be gone before the driver has its answer to the click.
    await d.click(`${dialog('Shift ended')}${button('Done')}`).catch(() => undefined);
    for (let i = 0; i < 40 && alive(); i += 1) await sleep(250);
    expect(alive()).toBe(false);

    // The shift was ended with its count, not left open.
    expect(await storedShifts(shop.root, 'SELECT status, counted_cash FROM shifts')).toEqual([{ status: 'closed', counted_cash: 1_000_000 }]);
  }, 180_000);
});

describe.skipIf(!desktopReady('probe_pid'))('closing the real desktop window right after Start shift', () => {
  const shop = desktopOverStore('shift-close', [RICE]);

  it('asks every close while the shift is open, keeps one question up for a second close, and quits once answered', async () => {
    const d = shop.desktop.driver;
    const pid = (await d.invoke<{ ok: number }>('probe_pid')).ok;
    const alive = () => spawnSync('kill', ['-0', String(pid)]).status === 0;
    await d.click(`//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    await d.script(`location.hash = '#/pos'`);
    const shift = dialog('Start your shift');
    await d.type(`${shift}${field('Cash in your drawer (₦)')}`, '5000');

    await d.click(`${shift}${button('Start shift')}`);
    // The window's close button as soon as the shift is written and the program holds closes.
    const [main] = xWindows(shop.desktop.display, pid).filter((w) => w.title === 'Vorna Desktop');
    for (let i = 0; i < 2_000 && !(await d.invoke<{ ok: { enabled: boolean } }>('probe_close_guard')).ok.enabled; i += 1) await sleep(2);
    xClose(shop.desktop.display, main.id);
    const question = dialog('End your shift first?');
    await d.find(question);
    // The start dialog finishes and puts itself away; the question stays.
    await d.gone(shift);
    await sleep(500);
    await d.find(question, 2_000);

    // Pressed again while the question is up: the program stays and asks no second question.
    xClose(shop.desktop.display, main.id);
    await sleep(1_500);
    expect(alive()).toBe(true);
    expect(await d.script<number>(`return document.querySelectorAll('[role="dialog"]').length`)).toBe(1);
    expect((await d.invoke<{ ok: { enabled: boolean } }>('probe_close_guard')).ok.enabled).toBe(true);

    // Answered: the shift is kept open for later and the program ends.
    await d.click(`${question}//button[.//strong[normalize-space(.)='Keep it open']]`).catch(() => undefined);
    for (let i = 0; i < 40 && alive(); i += 1) await sleep(250);
    expect(alive()).toBe(false);

    expect(await storedShifts(shop.root, 'SELECT status, opening_cash, left_open_at IS NOT NULL AS left_open FROM shifts')).toEqual([
      { status: 'open', opening_cash: 500_000, left_open: 1 },
    ]);
  }, 180_000);
});
