// The real desktop window is the program, not a browser: a right click offers no Back or Reload,
// a text field keeps cut, copy and paste, and the reload and history keys do nothing, so nothing
// held in the page's memory (a lock's count of wrong tries, a sale being paid) can be thrown away.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { desktopReady, field, forgetKeychain, hasTool, sleep, startDesktop, xInput, xPopups, type Desktop } from './support/desktop';

const ready = desktopReady('probe_pid') && hasTool('xdotool');

const KEY = { ctrl: '\uE009', alt: '\uE00A', f5: '\uE035', f8: '\uE038', left: '\uE012' };

describe.skipIf(!ready)('the desktop window offers no browser controls', () => {
  let root: string;
  let desktop: Desktop;
  let driver: Desktop['driver'];
  const menus = () => xPopups(desktop.display);
  // A real click of the right mouse button in the middle of an element (the window sits at the
  // screen's top left: no window manager).
  const rightClick = async (xpath: string) => {
    const [x, y] = await driver.centre(xpath);
    xInput(desktop.display, ['mousemove', '--sync', String(x), String(y), 'click', '3']);
  };

  beforeAll(async () => {
    forgetKeychain(['session-access-token', 'session-refresh-token']);
    root = mkdtempSync(path.join(tmpdir(), 'vorna-controls-'));
    mkdirSync(path.join(root, 'data', 'com.vorna.desktop', 'vorna'), { recursive: true });
    mkdirSync(path.join(root, 'home'), { recursive: true });
    desktop = await startDesktop({ root });
    driver = desktop.driver;
  });

  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') await desktop?.keepFailure(ctx.task.name);
  });

  afterAll(async () => {
    await desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('shows no menu on a right click outside a text field, and only cut, copy and paste inside one', async () => {
    const title = `//h1[normalize-space(.)!='']`;
    await driver.find(title);
    expect(menus()).toEqual([]);

    // The window answers a right click once the page has had its contextmenu event: wait for that
    // event, not for a guessed time, then look for a menu. One that came later still would be open
    // over the field's below, and taller than its three rows.
    await driver.script(`window.__rightClicks = 0; addEventListener('contextmenu', () => window.__rightClicks++, true)`);
    await rightClick(title);
    await expect.poll(() => driver.script<number>('return window.__rightClicks')).toBe(1);
    expect(menus()).toEqual([]);

    await driver.click(`//*[normalize-space(.)='Use my Vorna online account']/ancestor-or-self::button[1]`);
    await driver.find(field('Email'));
    await rightClick(field('Email'));
    await expect.poll(() => menus().length).toBe(1);
    // Three rows: the web view's full menu for a field is three times as tall.
    expect(menus()[0].height).toBeLessThan(130);
    xInput(desktop.display, ['key', 'Escape']);
    await expect.poll(() => menus().length).toBe(0);
  });

  it('selects no page text on a drag or Ctrl+A, while a field still selects its own', async () => {
    const title = `//h1[normalize-space(.)!='']`;
    await driver.find(title);
    await driver.find(field('Email'));
    await driver.script(
      `window.__seen = []; for (const t of ['mouseup', 'keyup']) addEventListener(t, (e) => window.__seen.push(t + ':' + (e.key || '')), true); document.activeElement?.blur()`,
    );
    const seen = () => driver.script<string[]>('return window.__seen');
    const selected = () => driver.script<string>('return String(getSelection() || "")');
    // A real drag from before the title's first letter, down across the page.
    const [x, y] = await driver.centre(title);
    const drag = ['mousemove', '--sync', String(Math.max(2, x - 200)), String(y), 'mousedown', '1'];
    for (const step of [1, 2, 3, 4]) drag.push('mousemove', '--sync', String(x + step * 60), String(y + step * 40));
    xInput(desktop.display, [...drag, 'mouseup', '1']);
    await expect.poll(seen).toContain('mouseup:');
    expect(await selected()).toBe('');
    await driver.script('document.activeElement?.blur()');
    xInput(desktop.display, ['key', 'ctrl+a']);
    await expect.poll(async () => (await seen()).filter((k) => k === 'keyup:a').length).toBe(1);
    expect(await selected()).toBe('');

    await driver.type(field('Email'), 'ada@example.com');
    await driver.script('window.__seen = []');
    xInput(desktop.display, ['key', 'ctrl+a']);
    await expect.poll(seen).toContain('keyup:a');
    // All of it was selected: what is typed next takes its place.
    xInput(desktop.display, ['type', 'x']);
    await expect.poll(() => driver.script<string>('return document.activeElement.value')).toBe('x');
    xInput(desktop.display, ['key', 'BackSpace']);
  });

  it('ignores the reload and history keys, from the keyboard and from the driver', async () => {
    // Every key the page is handed, in order. The window stops the keyboard's reload and history
    // keys before the web view: a harmless key typed after them reaches the page only once the
    // ones before it were dealt with, so when it shows, any of them that got through would show
    // before it, and a page reloaded by one would have lost this list and the kept value.
    await driver.script(
      `window.__kept = 'still here'; window.__keys = []; addEventListener('keydown', (e) => window.__keys.push(e.key), true); history.pushState(null, '', '#/history-probe')`,
    );
    const seen = async () =>
      (await driver.script<string[]>('return window.__keys')).filter((k) => !['Control', 'Shift', 'Alt'].includes(k));
    for (const chord of ['F5', 'ctrl+r', 'ctrl+shift+r', 'ctrl+F5', 'alt+Left', 'alt+Right', 'XF86Back', 'XF86Reload']) {
      xInput(desktop.display, ['key', chord]);
    }
    xInput(desktop.display, ['key', 'F8']);
    await expect.poll(seen).toEqual(['F8']);
    expect(await driver.script<string>('return window.__kept')).toBe('still here');
    expect(await driver.hash()).toBe('#/history-probe');

    // The driver hands its keys to the web view itself, past the window, and the page does get
    // them: what keeps the page is that the web view has no reload or history keys of its own. A
    // reload it started would unload the page only after a later key had reached it, so here
    // only time can show there was none.
    for (const chord of [[KEY.f5], [KEY.ctrl, 'r'], [KEY.alt, KEY.left]]) await driver.keys(...chord);
    await driver.keys(KEY.f8);
    await expect.poll(async () => (await seen()).filter((k) => k === 'F8').length).toBe(2);
    await sleep(1500);
    expect(await driver.script<string>('return window.__kept')).toBe('still here');
    expect(await driver.hash()).toBe('#/history-probe');
  });
});
