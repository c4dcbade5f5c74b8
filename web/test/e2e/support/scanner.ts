// A barcode scanner at the keyboard: its burst as real key events through the browser's input; and
// keys typed at any pace, a person's or a scanner's, each sent when its time comes.
import type { CDPSession, Page } from 'playwright-core';

// One key's events as the keyboard sends them, stamped `at` (seconds since the epoch). A capital
// comes with Shift held, as a keyboard wedge types it.
function keyEvents(cdp: CDPSession, ch: string, at: number): Promise<unknown>[] {
  const send = (k: string, text: string, vk: number, code: string, shift = false) => {
    const modifiers = shift ? 8 : 0;
    const sent: Promise<unknown>[] = [];
    if (shift) sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, modifiers, timestamp: at - 0.001 }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: k, code, text, unmodifiedText: text.toLowerCase(), windowsVirtualKeyCode: vk, modifiers, timestamp: at }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: k, code, windowsVirtualKeyCode: vk, modifiers, timestamp: at + 0.002 }));
    if (shift) sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, timestamp: at + 0.003 }));
    return sent;
  };
  if (/[0-9]/.test(ch)) return send(ch, ch, ch.charCodeAt(0), `Digit${ch}`);
  if (/[A-Za-z]/.test(ch)) return send(ch, ch, ch.toUpperCase().charCodeAt(0), `Key${ch.toUpperCase()}`, /[A-Z]/.test(ch));
  if (ch === '-') return send('-', '-', 189, 'Minus');
  if (ch === ' ') return send(' ', ' ', 32, 'Space');
  if (ch === '\n') return send('Enter', '\r', 13, 'Enter');
  throw new Error(`The test keyboard has no key for ${ch}`);
}

// Types `text` and then Enter, each key sent when its time comes and stamped with it: `gaps[i]` ms
// after the key before (the first key at once; the Enter last), so a page busy for a moment still
// sees the pace the keys were typed at.
export async function typeAt(page: Page, text: string, gaps: number[]): Promise<void> {
  const keys = [...text, '\n'];
  if (gaps.length !== keys.length) throw new Error(`${keys.length} gaps needed, ${gaps.length} given`);
  const cdp = await page.context().newCDPSession(page);
  const start = Date.now();
  const sent: Promise<unknown>[] = [];
  let at = 0;
  for (const [i, ch] of keys.entries()) {
    at += i === 0 ? 0 : gaps[i];
    const wait = start + at - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(...keyEvents(cdp, ch, (start + at) / 1000));
  }
  await Promise.all(sent);
  await cdp.detach();
}

// Types the code and Enter, each key stamped 10 ms after the one before as a scanner's keys are,
// so a page busy drawing the last key still sees when the next one came, however loaded the
// machine. Gives the longest gap between two keys the page saw (a scan needs 120 ms or less).
// `beforeEnter` runs once the code's keys have reached the page and before the Enter, which is
// still stamped 10 ms after the last of them.
export async function scanner(page: Page, code: string, beforeEnter?: () => Promise<void>): Promise<number> {
  await page.evaluate(() => {
    const w = window as unknown as { __stamps?: number[] };
    if (!w.__stamps) window.addEventListener('keydown', (e) => e.key !== 'Shift' && w.__stamps!.push(e.timeStamp), true);
    w.__stamps = [];
  });
  const cdp = await page.context().newCDPSession(page);
  const sent: Promise<unknown>[] = [];
  let at = Date.now() / 1000;
  const key = (k: string, text: string, vk: number, code: string, shift = false) => {
    at += 0.01;
    // A capital comes with Shift held, as a keyboard wedge types it.
    const modifiers = shift ? 8 : 0;
    if (shift) sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, modifiers, timestamp: at - 0.001 }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: k, code, text, unmodifiedText: text.toLowerCase(), windowsVirtualKeyCode: vk, modifiers, timestamp: at }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: k, code, windowsVirtualKeyCode: vk, modifiers, timestamp: at + 0.002 }));
    if (shift) sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, timestamp: at + 0.003 }));
  };
  for (const ch of code) {
    if (/[0-9]/.test(ch)) key(ch, ch, ch.charCodeAt(0), `Digit${ch}`);
    else if (/[A-Za-z]/.test(ch)) key(ch, ch, ch.toUpperCase().charCodeAt(0), `Key${ch.toUpperCase()}`, /[A-Z]/.test(ch));
    else if (ch === '-') key('-', '-', 189, 'Minus');
    else throw new Error(`The test scanner has no key for ${ch}`);
  }
  if (beforeEnter) {
    await Promise.all(sent.splice(0));
    await beforeEnter();
  }
  key('Enter', '\r', 13, 'Enter');
  await Promise.all(sent);
  await cdp.detach();
  const stamps = await page.evaluate(() => (window as unknown as { __stamps: number[] }).__stamps);
  return Math.max(0, ...stamps.slice(1).map((t, i) => t - stamps[i]));
}
