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

describe.skipIf(!desktopReady('probe_pid'))('closing the real desktop window 0 to 300 ms after the click on Start shift', () => {
  const shop = desktopOverStore('shift-close-early', [RICE]);

  // Each close either ends the program before any shift is stored, or asks; never ends it behind
  // an open shift and never leaves the window neither closing nor asking. The latest closes come
  // first: one that ends the program leaves no window for the rest.
  it('ends the program with no shift open or asks "End your shift first?", whenever the close comes', async () => {
    const d = shop.desktop.driver;
    const pid = (await d.invoke<{ ok: number }>('probe_pid')).ok;
    const alive = () => spawnSync('kill', ['-0', String(pid)]).status === 0;
    await d.click(`//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    await d.script(`location.hash = '#/pos'`);
    const [main] = xWindows(shop.desktop.display, pid).filter((w) => w.title === 'Vorna Desktop');
    const start = dialog('Start your shift');
    const question = dialog('End your shift first?');
    const asked = () => d.script<boolean>(`return [...document.querySelectorAll('[role="dialog"]')].some((el) => el.textContent.includes('End your shift first?'))`);

    const outcomes: string[] = [];
    let ended = false;
    for (const delay of [300, 250, 200, 150, 110, 80, 55, 30, 15, 0]) {
      if (outcomes.length > 0) await d.click(`//button[normalize-space(.)='Start shift']`);
      await d.type(`${start}${field('Cash in your drawer (₦)')}`, '5000');
      await d.click(`${start}${button('Start shift')}`);
      await sleep(delay);
      xClose(shop.desktop.display, main.id);

      let seen: 'asked' | 'ended' | null = null;
      for (let i = 0; i < 200 && !seen; i += 1) {
        if (!alive()) seen = 'ended';
        else if (await asked().catch(() => false)) seen = 'asked';
        else await sleep(100);
      }
      outcomes.push(`${delay} ms: ${seen ?? 'nothing'}`);
      expect(seen, `a close ${delay} ms after the click neither ended the program nor asked`).not.toBeNull();
      if (seen === 'ended') {
        ended = true;
        break;
      }

      // Stay, then end the shift the ordinary way for the next try.
      await d.keys('\uE00C');
      await d.gone(question);
      await d.gone(start);
      await d.click(`//button[normalize-space(.)='End shift']`);
      await d.type(field('Cash you counted (₦)'), '5000');
      await d.click(`${dialog('End your shift')}${button('End shift')}`);
      await d.click(`${dialog('Shift ended')}${button('Done')}`);
      await d.gone(dialog('Shift ended'));
      expect(alive()).toBe(true);
    }

    if (!ended) {
      // The last question answered: the shift is kept open and the program ends.
      await d.keys('\uE00C');
      await d.gone(question);
      xClose(shop.desktop.display, main.id);
      await d.click(`${question}//button[.//strong[normalize-space(.)='Keep it open']]`).catch(() => undefined);
      for (let i = 0; i < 40 && alive(); i += 1) await sleep(250);
    }
    expect(alive()).toBe(false);
    // Every shift the closes asked about was ended; the last one was left open on purpose, unless
    // the program ended before its start was stored.
    const open = await storedShifts(shop.root, `SELECT count(*) AS n FROM shifts WHERE status = 'open' AND left_open_at IS NULL`);
    expect({ outcomes, open }).toEqual({ outcomes, open: [{ n: 0 }] });
  }, 600_000);
});
