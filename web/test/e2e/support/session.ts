// One signed-in window that a file's tests take turns on. Opening a browser context, drawing the
// first screen and checking a password cost seconds of the browser's time for every test that
// opens its own page; a test that only needs "this person, signed in, on that screen" takes the
// shared one instead, reached by a route change inside the page as a person would move on. The
// first turn (and any turn after the page had to be replaced) opens the page straight onto the
// test's screen, as the test alone would.
//
// Each turn starts clean: dialogs closed, unsaved edits discarded, messages dismissed, the window
// at its own size, the page's loaded data forgotten (so a screen reads the store again, as on a
// fresh page) and page errors counted from zero. A page that cannot be brought back to that (a
// crash screen, a lock, a dialog that will not close, a page that died) is closed and a fresh one
// signed in, so a test that failed halfway does not fail the ones after it for its own reasons.
import type { Page } from 'playwright-core';
import { forgetLoadedData, hashPath } from './index';

export type TestPage = Page & { errors: string[] };

export interface RestScreen {
  // A screen the person can always reach and no test of the file starts on; every later turn
  // passes through it, so the test's own screen is drawn anew even when the last test ended there.
  path: string;
  // Its page heading, to know it is drawn.
  heading: string;
}

export interface SharedPageOptions {
  // Opens a fresh page signed in as the person, straight onto `path`, as a test of its own would;
  // called for the first turn and whenever the page cannot be brought back.
  open: (path: string) => Promise<TestPage>;
  rest: RestScreen;
}

const STEP = 10_000;

export class SharedPage {
  private page: TestPage | null = null;
  private size: { width: number; height: number } | null = null;

  constructor(private readonly options: SharedPageOptions) {}

  // The shared page, clean and on `path` (the route the test asks for; the page may move on from
  // it, as a redirect does).
  async at(path: string): Promise<TestPage> {
    if (this.page && !(await this.tidy(this.page))) await this.drop();
    if (!this.page) {
      this.page = await this.options.open(path);
      this.size = this.page.viewportSize();
      return this.page;
    }
    const page = this.page;
    page.errors.length = 0;
    // Forget what earlier turns loaded: the screen reads the store as a newly opened page does.
    await forgetLoadedData(page);
    await page.evaluate((p) => (window.location.hash = `#${p}`), path);
    await page.waitForFunction((rest) => (window.location.hash.replace(/^#/, '') || '/') !== rest, this.options.rest.path);
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    return page;
  }

  // Closes the page (in the file's afterAll, before the browser closes).
  async close(): Promise<void> {
    await this.drop();
  }

  private async drop(): Promise<void> {
    const page = this.page;
    this.page = null;
    if (page && !page.isClosed()) await page.context().close().catch(() => undefined);
  }

  // Brings the page back to a known state on the rest screen; false when it cannot.
  private async tidy(page: TestPage): Promise<boolean> {
    if (page.isClosed()) return false;
    try {
      if (this.size) {
        const now = page.viewportSize();
        if (now?.width !== this.size.width || now?.height !== this.size.height) await page.setViewportSize(this.size);
      }
      await page.keyboard.up('Control').catch(() => undefined);
      await page.keyboard.up('Shift').catch(() => undefined);
      for (let i = 0; i < 3; i++) {
        const open = await openDialogs(page);
        if (!open) break;
        await page.keyboard.press('Escape');
        await page
          .waitForFunction(([sel, n]) => document.querySelectorAll(sel).length < n, [OVERLAYS, open] as const, { timeout: 3000 })
          .catch(() => undefined);
      }
      const unsaved = page.getByRole('region', { name: 'Unsaved changes' }).getByRole('button', { name: 'Discard' });
      if (await unsaved.count()) await unsaved.first().click({ timeout: STEP });
      if (!(await this.rest(page))) return false;
      return (await openDialogs(page)) === 0;
    } catch {
      return false;
    }
  }

  // Moves to the rest screen with no message left on screen; false when it does not get there.
  private async rest(page: TestPage): Promise<boolean> {
    const { path, heading } = this.options.rest;
    try {
      if (hashPath(page) !== path) await page.evaluate((p) => (window.location.hash = `#${p}`), path);
      await page.getByRole('heading', { level: 1, name: heading, exact: true }).waitFor({ timeout: STEP });
      await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: STEP });
      // A message left from the last test could answer this test's wait for the same words.
      // A message on its way out keeps its button until it has gone, so press the first one still
      // standing each time: pressing the first one again would leave the rest until they time out.
      const dismiss = page.locator('[data-toast]:not([data-leaving])').getByRole('button', { name: 'Dismiss message' });
      for (let n = 0; n < 20 && (await dismiss.count()) > 0; n++) await dismiss.first().click({ timeout: STEP }).catch(() => undefined);
      await page.waitForFunction(() => document.querySelectorAll('[data-toast]').length === 0, undefined, { timeout: STEP });
      return hashPath(page) === path;
    } catch {
      return false;
    }
  }
}

// What a test may leave open over the page: dialogs, and menus and lists that a click opened.
const OVERLAYS = '[role="dialog"], [role="alertdialog"], [aria-modal="true"], [role="menu"], [role="listbox"]';

async function openDialogs(page: Page): Promise<number> {
  return page.locator(OVERLAYS).count();
}
