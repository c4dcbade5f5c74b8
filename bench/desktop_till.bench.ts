// The till in the shop's own window (the desktop program under Xvfb) on a store of 10,000 products
// and 100,000 sales, driven as a cashier drives it: real key presses and a real click sent through
// the X server (XTest) into whatever the till has focused, each timed to the frame on screen by
// reading the X server's pixels back (build/vorna-xinput). Nothing is dispatched from the page.
// - the echo: the cashier clicks into the empty search field and types one key, to its character
//   on screen (the baseline every other figure is read against, taken in the same window and run);
// - a scan in the middle of a sale: 13 digits a few milliseconds apart and Enter, from the Enter to
//   the new line on screen (its row drawn in the colour of a line just added);
// - the first scan after a sale: the same, with the finished sale's receipt on screen and the
//   cursor wherever the till leaves it;
// - "Complete sale" clicked, from the button's release to the finished sale on screen;
// - the next customer's first scan sent the moment "Complete sale" is clicked (every third sale),
//   from its Enter to its line on screen, with the finished sale taken down on the way.
// Each starts on a still screen (the line before has stopped flashing), as a cashier reaching for
// the next item finds it. The whole is run twice in the same window: on the machine as it is, and
// with BENCH_LOAD busy processes added (default 5, for a machine of 8 cores, scaled to this one's;
// 0 runs the first only), each figure read against the echo taken at the same load.
//
// Run with bench/desktop_till.sh. BENCH_ROUNDS sets the number of sales rung up at each load (default 12);
// VORNA_PROBE_PATH runs another build of the program beside this one's tools (a build before a
// change); BENCH_KEY_GAP_US sets the scanner's key spacing (default 4000); BENCH_STYLE adds a style
// sheet to the till. The lines under a figure split it with the page's own clock: when the line or
// the sale reached the page's document, and when the page drew its frames after it.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { desktopReady } from '../web/test/e2e/support/desktop';
import { openBenchWindow, openXInput, productPicker, progress, tillPlaces, xinputReady, type Box } from './desktop-window';
import { PRODUCTS, SALES, stats } from './screen-store';

const say = progress('desktop till bench');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 12);
const PER_SALE = 5;
const ECHOES_PER_SALE = 3;
const KEY_GAP_US = Number(process.env.BENCH_KEY_GAP_US ?? 4000);
// 0: the machine as it is only.
const BENCH_LOAD = Number(process.env.BENCH_LOAD ?? 5);

if (!desktopReady('probe_pid') || !xinputReady()) {
  console.log('desktop till bench: the test build of the program, vorna-xinput, WebKitWebDriver or Xvfb is missing; skipped');
} else {
  const load = () => execLoad();
  const win = await openBenchWindow(say);
  const x = await openXInput(win).catch(async (e) => {
    await win.stop();
    throw e;
  });
  afterAll(async () => {
    x.stop();
    await win.stop();
  });
  const { d } = win;
  const onScreen = x.onScreen;
  const place = await tillPlaces(d);
  // What must be still before each step: the cart and the messages under it (not the search field,
  // whose cursor blinks).
  const still = async () => {
    const r = await x.ask(`quiet ${onScreen(place.left)} 250 6000`);
    if (!r.startsWith('quiet')) throw new Error('The till never came to rest');
  };

  const nextProduct = productPicker();
  for (const extra of [0, ...(BENCH_LOAD > 0 ? [busyFor(BENCH_LOAD)] : [])]) {
    const busy = startBusy(extra);
    if (extra > 0) {
      say(`${extra} busy processes added; letting the load settle`);
      await new Promise((r) => setTimeout(r, 20_000));
    }
    try {
      const loadBefore = load();
      const echoes: number[] = [];
      const atClick: number[] = [];
      const atClickIn: number[] = [];
      let atClickMissed = 0;
      let atClickLost = 0;
      const scans: number[] = [];
      const firsts: number[] = [];
      const charges: number[] = [];
      const chargeDom: number[] = [];
      const chargeFrame: number[] = [];
      const chargeFrame2: number[] = [];
      let chargeMissed = 0;
      const bursts: number[] = [];
      const scanDom: number[] = [];
      const firstDom: number[] = [];
      const scanFrame: number[] = [];
      // From the scanner's Enter leaving the X server's client to the line in the page's document.
      const scanIn: number[] = [];
      const firstIn: number[] = [];
      const firstFrame: number[] = [];
      // From the scan's first key reaching the page to its last.
      const keyLag: number[] = [];
      let flash = '';
      let missed = 0;
      let unseen = 0;
      const lineCount = () => d.script<number>(`return document.querySelectorAll('[data-testid="cart-line"]').length`);

      // A scan into whatever holds the focus; its time, or null when the page read the keys as typing.
      const scan = async (code: string, name: string, dom: number[]): Promise<number | null> => {
        const before = await lineCount();
        // The page's own clock beside the screen's: when the keys reached the page, when the line came
        // into its document, and when the page drew its frames after it.
        await d.script(
          `const w = window; w.__lineAt = 0; w.__keysAt = [];
           if (!w.__benchWatch) {
             w.__benchWatch = true;
             window.addEventListener('keydown', () => w.__keysAt.push(performance.now()), true);
             new MutationObserver(() => {
               if (!w.__lineAt && document.querySelectorAll('[data-testid="cart-line"]').length > w.__linesBefore) {
                 w.__lineAt = performance.now();
                 requestAnimationFrame(() => { w.__frameAt = performance.now(); requestAnimationFrame(() => (w.__frame2At = performance.now())); });
               }
             }).observe(document.body, { childList: true, subtree: true });
           }
           w.__frameAt = 0; w.__frame2At = 0;
           w.__linesBefore = document.querySelectorAll('[data-testid="cart-line"]').length;`,
        );
        await still();
        // The new line's own colour over at least a fifth of a row the cart's width.
        const min = Math.round(place.cart.width * 12);
        const r = await x.ask(`scan ${KEY_GAP_US} ${code} ${onScreen(place.cart)} ${flash || 'edf7e1'} 4 ${min} 8000`);
        const lines = await d.script<string[]>(`return [...document.querySelectorAll('[data-testid="cart-line"]')].map((el) => el.textContent)`);
        const landed = lines.length === before + 1 && lines[lines.length - 1].includes(name);
        if (!landed) return null;
        if (!r.startsWith('scan')) {
          // In the page but never on screen (out of the cart's sight): counted, not timed.
          unseen += 1;
          return NaN;
        }
        const [, took, sent, enterAt] = r.split(' ');
        bursts.push(Number(sent) / 1000);
        const page = await d.script<{ line: number; frame: number; frame2: number; keys: number[]; origin: number }>(
          `return { line: window.__lineAt, frame: window.__frameAt, frame2: window.__frame2At, keys: window.__keysAt, origin: performance.timeOrigin }`,
        );
        if (page.line) (dom === firstDom ? firstIn : scanIn).push(page.origin + page.line - Number(enterAt));
        if (page.line && page.frame2) dom.push(page.frame2 - page.line);
        if (page.line && page.frame) (dom === firstDom ? firstFrame : scanFrame).push(page.frame - page.line);
        if (page.keys.length > 1) keyLag.push(page.keys[page.keys.length - 1] - page.keys[0]);
        return Number(took);
      };
      const scanned = async (what: number[] | null, dom: number[]) => {
        for (let tries = 1; ; tries++) {
          const p = nextProduct();
          const t = await scan(p.barcode, p.name, dom);
          if (t !== null) {
            if (!Number.isNaN(t)) what?.push(t);
            return;
          }
          missed += 1;
          if (tries === 5) throw new Error('Five scans in a row were read as typing');
        }
      };

      // The colour of a line just added, read off the screen once, and the cursor in the search field.
      await d.script(`document.querySelector('input[aria-label="Search products"]').focus()`);
      {
        const p = nextProduct();
        await x.ask(`scan ${KEY_GAP_US} ${p.barcode} ${onScreen(place.cart)} edf7e1 0 1000000000 300`);
        for (let i = 0; i < 100 && (await lineCount()) === 0; i++) await new Promise((r) => setTimeout(r, 20));
        await new Promise((r) => setTimeout(r, 200));
        const at = await d.script<Box>(
          `const rows = document.querySelectorAll('[data-testid="cart-line"]'); const r = rows[rows.length - 1].getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        );
        flash = (await x.ask(`pixel ${x.at(at.x + 6, at.y + 6)}`)).split(' ')[1];
        say(`a new line is drawn in #${flash}`);
      }

      // The sale before was finished with its next customer's first scan sent at the click.
      let begun = true;
      for (let round = 0; round < ROUNDS; round++) {
        for (let i = begun ? 1 : 0; i < PER_SALE; i++) {
          await scanned(i === 0 ? firsts : scans, i === 0 ? firstDom : scanDom);
        }

        // The echo: the cashier clicks into the search field and types one key, then Escape clears it.
        // Three to each sale: one key's time falls anywhere within the frame it waits for, and a
        // dozen of them left the figure every other is read against a few milliseconds apart from one
        // run to the next.
        for (let echo = 0; echo < ECHOES_PER_SALE; echo++) {
          await still();
          await x.ask(`click ${x.at(place.field.x + place.field.width / 2, place.field.y + place.field.height / 2)} ${onScreen(place.text)} 1 2000`);
          await new Promise((r) => setTimeout(r, 300));
          const focused = await d.script<string | null>(`return document.activeElement && document.activeElement.getAttribute('aria-label')`);
          if (focused !== 'Search products') throw new Error(`A click into the search field left the cursor on ${focused}`);
          const e = await x.ask(`key x ${onScreen(place.text)} 3 5000`);
          if (!e.startsWith('key')) throw new Error(`The key never showed in the search field: ${e}`);
          echoes.push(Number(e.split(' ')[1]));
          await x.ask(`key Escape ${onScreen(place.text)} 3 5000`);
          for (let i = 0; i < 50 && (await d.script<string>(`return document.querySelector('input[aria-label="Search products"]').value`)) !== ''; i++) await new Promise((r) => setTimeout(r, 20));
          await new Promise((r) => setTimeout(r, 300));
        }
        await d.script(
          `const w = window; w.__clickAt = 0; w.__doneAt = 0; w.__doneFrameAt = 0; w.__doneFrame2At = 0;
           if (!w.__benchDone) {
             w.__benchDone = true;
             window.addEventListener('click', () => { if (!w.__clickAt) w.__clickAt = performance.now(); }, true);
             new MutationObserver(() => {
               if (w.__clickAt && !w.__doneAt && document.querySelector('[data-testid="done-panel"]:not([hidden]) [data-testid="receipt"]')) {
                 w.__doneAt = performance.now();
                 requestAnimationFrame(() => { w.__doneFrameAt = performance.now(); requestAnimationFrame(() => (w.__doneFrame2At = performance.now())); });
               }
             }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
           }`,
        );
        await still();
        const doneBefore = await d.script<number>(`return document.querySelectorAll('[data-testid="done-panel"]:not([hidden])').length`);
        // The cart as it stands now, above the messages under it: only the finished sale changes it.
        const cart = await d.script<Box>(
          `const r = document.querySelector('[data-toast-lane]').previousElementSibling.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        );
        begun = false;
        if (round % 3 === 2) {
          // The next customer's first item, scanned the moment the sale is finished.
          const p = nextProduct();
          const linesOf = () => d.script<string[]>(`return [...document.querySelectorAll('[data-testid="cart-line"]')].map((el) => el.textContent)`);
          // When the line stands alone in the cart with the finished sale put away, on the page's clock.
          await d.script(`window.__benchLineAt = 0; window.__benchWaitLine = true;
            if (!window.__benchAtClick) {
              window.__benchAtClick = true;
              new MutationObserver(() => {
                if (!window.__benchWaitLine) return;
                const rows = document.querySelectorAll('[data-testid="cart-line"]');
                if (rows.length === 1 && !document.querySelector('[data-testid="done-panel"]:not([hidden])')) {
                  window.__benchLineAt = performance.now();
                  window.__benchWaitLine = false;
                }
              }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
            }`);
          const min = Math.round(place.cart.width * 12);
          const r = await x.ask(
            `clickscan ${x.at(place.complete.x + place.complete.width / 2, place.complete.y + place.complete.height / 2)} 0 ${KEY_GAP_US} ${p.barcode} ${onScreen(place.cart)} ${flash} 4 ${min} 15000`,
          );
          let lines: string[] = [];
          for (let i = 0; i < 250 && (lines = await linesOf()).length !== 1; i++) await new Promise((res) => setTimeout(res, 20));
          if (lines.length > 1 || (lines.length === 1 && !lines[0].includes(p.name))) {
            throw new Error(`The scan sent at "Complete sale" did not start the next sale alone: ${JSON.stringify(lines)}`);
          }
          if (lines.length === 0) {
            // Never in the next sale: its keys were taken for typing (they wait in the search field)
            // or it is slower than the bench waits. Counted, and the field left empty for the next.
            atClickLost += 1;
            await d.script(`const f = document.querySelector('input[aria-label="Search products"]'); f.focus();`);
            await x.ask(`key Escape ${onScreen(place.text)} 0 500`);
            say(`sale ${round + 1} of ${ROUNDS}: the scan sent at the click is not in the next sale`);
            continue;
          }
          if (r.startsWith('clickscan')) atClick.push(Number(r.split(' ')[1]));
          else atClickMissed += 1;
          const inPage = await d.script<{ line: number; origin: number }>(`return { line: window.__benchLineAt, origin: performance.timeOrigin }`);
          const enterAt = r.startsWith('clickscan') ? Number(r.split(' ')[3]) : 0;
          if (enterAt && inPage.line) atClickIn.push(inPage.origin + inPage.line - enterAt);
          begun = true;
          say(`sale ${round + 1} of ${ROUNDS} (the next one's first scan at the click)`);
          continue;
        }
        const c = await x.ask(
          `click ${x.at(place.complete.x + place.complete.width / 2, place.complete.y + place.complete.height / 2)} ${onScreen(cart)} ${Math.round(cart.width * cart.height * 0.03)} 15000`,
        );
        if (!c.startsWith('click')) throw new Error(`"Complete sale" brought nothing to the screen: ${c}`);
        const doneNow = () => d.script<number>(`return document.querySelectorAll('[data-testid="done-panel"]:not([hidden]) [data-testid="receipt"]').length`);
        if (doneBefore !== 0) throw new Error('A finished sale was on screen before "Complete sale"');
        if ((await doneNow()) === 1) {
          charges.push(Number(c.split(' ')[1]));
        } else {
          // Something else moved in the cart first (a message leaving scrolled it): not timed.
          chargeMissed += 1;
          for (let i = 0; i < 250 && (await doneNow()) !== 1; i++) await new Promise((r) => setTimeout(r, 20));
          if ((await doneNow()) !== 1) throw new Error('The finished sale is not on screen after "Complete sale"');
        }
        const inPage = await d.script<{ click: number; done: number; frame: number; frame2: number }>(
          `return { click: window.__clickAt, done: window.__doneAt, frame: window.__doneFrameAt, frame2: window.__doneFrame2At }`,
        );
        if (inPage.click && inPage.done) chargeDom.push(inPage.done - inPage.click);
        if (inPage.done && inPage.frame) chargeFrame.push(inPage.frame - inPage.done);
        if (inPage.done && inPage.frame2) chargeFrame2.push(inPage.frame2 - inPage.done);

        say(`sale ${round + 1} of ${ROUNDS}`);
      }

      const st = (v: number[]) => (v.length ? stats(v) : 'none');
      const med = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      const ratio = (v: number[]) => `${(med(v) / med(echoes)).toFixed(2)}× the echo`;
      console.log(
        [
          `till in the desktop window on a store of ${PRODUCTS} products and ${SALES} sales (${process.env.VORNA_PROBE_PATH ?? 'this build'}), real X input, timed to the screen, ${extra ? `with ${extra} busy processes added` : 'the machine as it is'}:`,
          `  echo, one key into the search field:       ${st(echoes)}`,
          `  scan in a sale, Enter to the line:         ${st(scans)} (${ratio(scans)})${missed ? ` (${missed} bursts read as typing, scanned again)` : ''}`,
          `    Enter to the line in the page's document: ${st(scanIn)}`,
          `    in the page, line to its next frame:     ${st(scanFrame)}`,
          `    in the page, line to two frames drawn:   ${st(scanDom)}`,
          `  first scan after a sale, Enter to line:    ${st(firsts)} (${ratio(firsts)})`,
          `    Enter to the line in the page's document: ${st(firstIn)}`,
          `    in the page, line to its next frame:     ${st(firstFrame)}`,
          `    in the page, line to two frames drawn:   ${st(firstDom)}`,
          ...(unseen ? [`  lines added but never in sight on screen: ${unseen}`] : []),
          `  "Complete sale" clicked to the sale shown: ${st(charges)} (${ratio(charges)})${chargeMissed ? ` (${chargeMissed} not timed: the cart moved first)` : ''}`,
          `    in the page, click to the sale in it:    ${st(chargeDom)}`,
          `    in the page, sale to its next frame:     ${st(chargeFrame)}`,
          `    in the page, sale to two frames drawn:   ${st(chargeFrame2)}`,
          `  next customer's scan sent at the click, Enter to its line: ${atClick.length ? stats(atClick) : 'never seen'}${atClick.length ? ` (${ratio(atClick)})` : ''}${atClickMissed ? ` (${atClickMissed} not seen on screen in time)` : ''}${atClickLost ? ` (${atClickLost} not in the next sale within 5 s)` : ''}`,
          `    Enter to the line alone in the page's cart: ${atClickIn.length ? stats(atClickIn) : 'never seen'}`,
          `  the scanner's 13 keys took:                ${st(bursts)} (a key every ${KEY_GAP_US / 1000} ms)`,
          `    and reached the page over:               ${st(keyLag)}`,
          `  baseline, a line painted on a bare page:   ${st(win.bare)}`,
          `  before: ${loadBefore}`,
          `  after:  ${load()}`,
        ].join('\n'),
      );
    } finally {
      stopBusy(busy);
    }
  }
}

// Processes that keep a core each busy, for the load the bench is read at; at the window's own
// priority, so they compete with it as another program's build would.
function busyFor(load: number): number {
  return Math.max(1, Math.round((load * cpus().length) / 8));
}

// Each ends by itself after a quarter of an hour, should the bench be killed before it stops them.
function startBusy(n: number): ChildProcess[] {
  const spin = 'const end = Date.now() + 15 * 60 * 1000; while (Date.now() < end) {}';
  return Array.from({ length: n }, () => spawn(process.execPath, ['-e', spin], { stdio: 'ignore' }));
}

function stopBusy(children: ChildProcess[]): void {
  for (const c of children) c.kill('SIGKILL');
}

function execLoad(): string {
  // The machine's load, as /proc has it: 1, 5 and 15 minutes.
  return `load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`;
}

describe('desktop till', () => {
  // Vitest's bench runner wants a bench; the figures above are the bench's output.
  bench('nothing', () => undefined, { iterations: 1, time: 0 });
});
