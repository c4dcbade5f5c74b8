// The money screens over a store whose sales were made through the data core with a set clock:
// the dashboard's figures, the sales list, the reports page, end of day and the shifts.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService, setEngineOperator } from '../../data/catalogue';
import { LocalEngine } from '../../data/engine';
import { invokeCommand } from '../../data/native';
import { closeShift, openShift } from '../../data/shifts';
import { manualClock } from '../support/fixtures';
import {
  launchBrowser,
  openPage,
  openSignedIn,
  OWNER,
  screenshot,
  setUpOfflineStore,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from './support';
import { dismissToasts } from './door/helpers';
import { SharedPage } from './support/session';

let host: ServedHost;
const outDir = mkdtempSync(path.join(tmpdir(), 'vorna-reports-'));
let browser: Browser;

// Wednesday 9 December 2026, 15:00 in Lagos: "now" for the page and the end of the seeded day.
const NOW = '2026-12-09T15:00:00+01:00';
const ownerOp = { id: 'seed-owner', name: 'Ada Obi', role: 'owner' as const };
const bolaOp = { id: 'seed-bola', name: 'Bola Ade', role: 'manager' as const };

beforeAll(async () => {
  host = await startTestHost();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const clock = manualClock('2026-11-20T09:00:00+01:00');
      const engine = new LocalEngine({ driver: store.driver, deviceId: store.engine.deviceId, commands: await store.engine.commandsReady(), clock });
      setEngineOperator(engine, ownerOp);
      const service = new OfflineCatalogueService({ engine, creatorName: () => ownerOp.name, business: () => ({ id: 'x', name: 'Mama Put Stores' }) });
      const { inventory, sales } = service;
      const food = await inventory.createCategory({ name: 'Food' });
      const rice = await inventory.create({ name: 'Rice 5kg', price: 7500, cost_price: 6000, quantity_in_stock: 40, reorder_point: 5, category_id: food.id });
      const oil = await inventory.create({ name: 'Palm oil', price: 2500, quantity_in_stock: 3, reorder_point: 4, category_id: food.id });
      const soap = await inventory.create({ name: 'Soap', price: 500, cost_price: 300, quantity_in_stock: 30, category_id: food.id });
      await inventory.create({ name: 'Lantern', price: 9000, cost_price: 7000, quantity_in_stock: 2, category_id: food.id });
      const sell = async (at: string, items: { item_id: string; quantity: number }[], method: string, customer?: string) => {
        clock.set(at);
        return sales.create({ items, payment: { method, amount: 1_000_000 }, ...(customer ? { customer_data: { name: customer } } : {}) });
      };
      // October, in Bola's shift: six customers each buy a product sold at a thin margin, and a card
      // payment is left unchecked (a card slip is not a bank transfer to confirm).
      setEngineOperator(engine, bolaOp);
      clock.set('2026-10-06T08:00:00+01:00');
      await openShift(engine, { openingCash: 100_000 });
      for (let i = 1; i <= 6; i++) {
        const thin = await inventory.create({ name: `Sugar ${i}kg`, price: 1000 * i, cost_price: 950 * i, quantity_in_stock: 50, category_id: food.id });
        await sell(`2026-10-06T1${i}:00:00+01:00`, [{ item_id: thin.id, quantity: 1 }], 'cash', `Customer ${i}`);
      }
      await sell('2026-10-06T17:30:00+01:00', [{ item_id: soap.id, quantity: 1 }], 'card');
      clock.set('2026-10-06T18:00:00+01:00');
      await closeShift(engine, { counted: 100_000 + 2_100_000 });
      setEngineOperator(engine, ownerOp);
      // November: a sale returned this week.
      const old = await sell('2026-11-20T10:00:00+01:00', [{ item_id: rice.id, quantity: 1 }], 'cash', 'Ngozi');
      // Last Wednesday, 09:00: the week-ago comparison.
      await sell('2026-12-02T09:00:00+01:00', [{ item_id: soap.id, quantity: 4 }], 'cash');
      // Monday and Tuesday of this week.
      await sell('2026-12-07T11:00:00+01:00', [{ item_id: rice.id, quantity: 1 }], 'cash');
      setEngineOperator(engine, bolaOp);
      await sell('2026-12-08T16:00:00+01:00', [{ item_id: soap.id, quantity: 2 }], 'cash');
      clock.set('2026-12-08T17:00:00+01:00');
      await sales.return(old.id);
      // Today: a shift of Ada with three sales, one returned in full.
      setEngineOperator(engine, ownerOp);
      clock.set('2026-12-09T08:00:00+01:00');
      await openShift(engine, { openingCash: 500_000 });
      await sell('2026-12-09T09:15:00+01:00', [{ item_id: rice.id, quantity: 2 }], 'cash', 'Ngozi');
      await sell('2026-12-09T10:00:00+01:00', [{ item_id: oil.id, quantity: 1 }], 'transfer');
      const back = await sell('2026-12-09T11:00:00+01:00', [{ item_id: rice.id, quantity: 1 }], 'card');
      clock.set('2026-12-09T12:00:00+01:00');
      await sales.return(back.id);
      clock.set('2026-12-09T14:00:00+01:00');
      // Should be 5,000 + 15,000 = 20,000 in the drawer; 19,995 counted.
      await closeShift(engine, { counted: 1_999_500, note: 'Gave wrong change' });
    },
  });
  useHostFromNode(host);
  browser = await launchBrowser();
});

afterAll(async () => {
  await shared.close();
  await browser?.close();
  await host?.stop();
});

let current: (Page & { errors: string[] }) | null = null;

afterEach(async (ctx) => {
  if (current && ctx.task.result?.state === 'fail' && !current.isClosed()) {
    await screenshot(current, `reports-failed-${ctx.task.name.slice(0, 24).replace(/[^a-z]+/gi, '-')}`);
    console.log('page errors:', current.errors);
  }
  current = null;
});

// A window of its own, its clock set, signed in straight onto the screen.
async function openFresh(path: string, now = NOW): Promise<Page & { errors: string[] }> {
  const page = await openPage(browser);
  current = page;
  if (process.env.REPORTS_DEBUG) page.on('console', (m) => console.log('console:', m.type(), m.text().slice(0, 300)));
  if (!process.env.REPORTS_NO_CLOCK) await page.clock.setFixedTime(new Date(now));
  // Straight onto the screen: its first reads start in the same render as the sign-in.
  await openSignedIn(page, host, OWNER, path);
  return page;
}

// The tests on the seeded "now" take turns on one window; the one on another day opens its own.
const shared = new SharedPage({
  open: (path) => openFresh(path),
  rest: { path: '/settings/help', heading: 'Help and support' },
});

async function openAt(path: string): Promise<Page & { errors: string[] }> {
  const page = await shared.at(path);
  current = page;
  return page;
}

const main = (page: Page) => page.locator('[data-page]');

// The part of a screen that holds the given point: a pop-over drawn under the sidebar or clipped by
// the page would hand the mouse to something else.
async function pointIsIn(page: Page, target: ReturnType<Page['locator']>): Promise<void> {
  const box = await target.boundingBox();
  expect(box).not.toBeNull();
  const size = page.viewportSize()!;
  expect(box!.x).toBeGreaterThanOrEqual(0);
  expect(box!.y).toBeGreaterThanOrEqual(0);
  expect(box!.x + box!.width).toBeLessThanOrEqual(size.width);
  expect(box!.y + box!.height).toBeLessThanOrEqual(size.height);
  const hit = await target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!top && (el === top || el.contains(top));
  });
  expect(hit).toBe(true);
}

// Screens at the two window sizes a shop's computer has, with whatever is open left open.
async function screensAtBothSizes(page: Page, name: string): Promise<void> {
  await screenshot(page, `${name}-1280`);
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.waitForTimeout(200);
  await screenshot(page, `${name}-1024`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

describe('dashboard and sales', () => {
  it('the dashboard takes today against the same hours last Wednesday', async () => {
    const page = await openAt('/');
    const today = page.getByRole('region', { name: 'Today' });
    // 15,000 cash + 2,500 transfer; the card sale went back in full. Last Wednesday to 15:00: 2,000.
    await today.getByText('₦17,500').waitFor();
    await today.getByText('2 sales').waitFor();
    await expect(today.textContent()).resolves.toContain('₦15,500 ahead of last Wednesday at this time');
    await page.getByRole('link', { name: /transfers? to confirm/ }).waitFor();
    // The whole receipt number, as the receipt and the sales list print it.
    const [newest] = (await invokeCommand('db_all', {
      sql: "SELECT json_extract(data, '$.reference') AS ref FROM docs WHERE collection = 'sales' ORDER BY json_extract(data, '$.created_at') DESC LIMIT 1",
      params: [],
    })) as { ref: string }[];
    await page.getByRole('table', { name: 'Recent sales' }).getByRole('link', { name: `#${newest.ref}`, exact: true }).waitFor();
    // An offline store has no online orders: no card for them and nothing to process.
    expect(await page.getByRole('heading', { name: /^Recent orders/ }).count()).toBe(0);
    expect(await page.getByRole('link', { name: /to process/ }).count()).toBe(0);
    await screensAtBothSizes(page, 'reports-dashboard');
    expect(page.errors).toEqual([]);
  });

  it("the week's chart tells a day's takings from the keyboard and under the pointer", async () => {
    const page = await openAt('/');
    const chart = page.getByRole('img', { name: /^Sales for each of the last 7 days: / });
    const tip = chart.locator('.recharts-tooltip-wrapper');
    // The chart takes the focus and the arrows step along its days.
    await chart.locator('svg[tabindex="0"]').focus();
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => tip.innerText()).toMatch(/^\w+\n₦[\d,.]+\n\d+ sales?$/);
    // Drawn again with the window made narrower meanwhile, it fits its box at once, not the width it
    // was last drawn at.
    await page.evaluate(() => (location.hash = '#/settings/help'));
    await page.getByRole('heading', { name: 'Help and support' }).waitFor();
    await page.setViewportSize({ width: 1024, height: 768 });
    // The chart as first put in the page: the width it is drawn at against its box's.
    const [drawn, box] = await page.evaluate(
      () =>
        new Promise<[number, number]>((resolve) => {
          const watch = new MutationObserver(() => {
            const svg = document.querySelector('[role="img"][aria-label^="Sales for each of the last 7 days"] svg.recharts-surface');
            if (!svg) return;
            watch.disconnect();
            resolve([Number(svg.getAttribute('width')), (svg.closest('.recharts-responsive-container') as HTMLElement).clientWidth]);
          });
          watch.observe(document.body, { childList: true, subtree: true });
          location.hash = '#/';
        }),
    );
    expect(drawn).toBe(box);
    // Drawn afresh, the chart answers the pointer first. Today's bar is the marked one: 15,000 cash
    // and 2,500 transfer.
    await chart.locator('path[fill="#51C17E"]').hover();
    await expect.poll(() => tip.innerText()).toMatch(/^\w+\n₦17,500\n2 sales$/);
    await page.mouse.move(0, 0);
    await expect.poll(() => tip.innerText()).toBe('');
    await page.setViewportSize({ width: 1280, height: 800 });
    expect(page.errors).toEqual([]);
  });

  it('the sales list filters by payment, opens a sale beside the list and exports what it shows', async () => {
    const page = await openAt('/sales');
    const table = page.getByRole('table', { name: 'Sales' });
    const rows = table.locator('tbody tr', { hasText: '#' });
    await expect.poll(() => rows.count(), { timeout: 20_000 }).toBe(6);
    await page.getByRole('button', { name: 'Filters' }).click();
    await page.getByRole('menuitem', { name: /Payment method/ }).click();
    await page.getByRole('menuitemradio', { name: 'Cash' }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => rows.count(), { timeout: 20_000 }).toBe(4);
    await rows.first().click();
    const panel = page.getByRole('complementary', { name: 'Sale' });
    await panel.getByText('Rice 5kg').waitFor();
    await screenshot(page, 'reports-sales');
    const target = path.join(outDir, 'sales.csv');
    await invokeCommand('host_dialog_push', { path: target });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText(/Saved 4 sales: /).waitFor();
    const lines = readFileSync(target, 'utf8').split('\r\n');
    expect(lines[0]).toBe('\uFEFFReceipt,Date,Sold by,Customer,Payment,Card reference,Card last 4,Payment confirmed,Items,Units,Discount,Total,Returned,Net,Status');
    expect(lines.length).toBe(6);
    expect(lines.filter((l) => l.includes(',Cash,')).length).toBe(4);
  });
});

describe('transfers to confirm', () => {
  it('the dashboard link opens the transfers view, and marking one received empties it', async () => {
    const page = await openAt('/');
    await page.getByRole('link', { name: /1 transfer\s+to confirm/ }).click();
    await page.getByRole('heading', { name: 'Transfers to confirm' }).waitFor();
    const table = page.getByRole('table', { name: 'Transfers to confirm' });
    await table.getByText('₦2,500').click();
    const panel = page.getByRole('complementary', { name: 'Sale' });
    await panel.getByText('Palm oil').waitFor();
    await screenshot(page, 'reports-transfers');
    await panel.getByText('This transfer was taken without a way to check it. Look at your bank, then mark it as received.').waitFor();
    await panel.getByRole('button', { name: 'Mark as received' }).click();
    const ask = page.getByRole('dialog', { name: 'Mark as received' });
    await ask.getByText(/^Did ₦2,500 from .+ reach your account\? .*Only say yes after you have looked at your bank\.$/).waitFor();
    await ask.getByRole('button', { name: 'Yes, it arrived' }).click();
    await page.getByText(/^Marked as received: ₦2,500 from /).waitFor();
    await page.getByText('Every transfer is confirmed').waitFor();
    expect(page.errors).toEqual([]);
  });
});

describe('reports', () => {
  it('the reports page shows this week with returns of older sales, and each tab', async () => {
    const page = await openAt('/reports');
    const tiles = page.getByRole('region', { name: 'This period at a glance' });
    // This week: 7,500 + 1,000 + 15,000 + 2,500 + 7,500 made; 7,500 (November) + 7,500 (today) given back.
    await expect(tiles.getByText('₦18,500').waitFor()).resolves.toBeUndefined();
    // Beside last week's ₦2,000 of soap, read in the same call as this week.
    expect(await tiles.textContent()).toContain('↑ 825% on last week (₦2,000)');
    await page.getByText('Needs your attention').waitFor();
    await screenshot(page, 'reports-overview');
    await page.getByRole('tab', { name: 'Money' }).click();
    await page.getByRole('region', { name: 'Money at a glance' }).waitFor();
    await page.getByText('How customers paid').waitFor();
    await screenshot(page, 'reports-money');
    await page.getByRole('tab', { name: 'Products and stock' }).click();
    await page.getByText('Buy next').waitFor();
    await page.getByText('Palm oil').first().waitFor();
    await screenshot(page, 'reports-products');
    await page.getByRole('tab', { name: 'People' }).click();
    await page.getByText('Your staff').waitFor();
    await screenshot(page, 'reports-people');
    expect(page.url()).toContain('tab=people');
    expect(page.errors).toEqual([]);
  });

  it('exports the sales of each day through the save dialog, byte for byte', async () => {
    const page = await openAt('/reports');
    await page.getByRole('region', { name: 'This period at a glance' }).waitFor();
    const target = path.join(outDir, 'summary.csv');
    await invokeCommand('host_dialog_push', { path: target });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menuitem', { name: 'Sales each day' }).click();
    await page.getByText(`Saved to ${target}`).waitFor();
    const text = readFileSync(target, 'utf8');
    expect(text.startsWith('\uFEFFMeasure,Value\r\n')).toBe(true);
    expect(text).toContain('Net sales (naira),18500.00\r\n');
    expect(text).toContain('Day,Number of sales,Net sales (naira)\r\n2026-12-07,1,7500.00\r\n2026-12-08,1,-6500.00\r\n2026-12-09,2,17500.00\r\n');
  });

  it('end of day for today: the shift that came up short, the rest of the day, printed', async () => {
    const page = await openAt('/reports/end-of-day');
    await page.getByRole('region', { name: 'The day at a glance' }).waitFor();
    await page.getByText('₦5 short').first().waitFor();
    await page.getByText('Sales for the day').waitFor();
    await main(page).getByText('₦17,500').first().waitFor();
    // The card sale handed back in full is no card sale: the Card tile, the CSV and the printed page
    // all say no card sale stood, and none of them takes its money back off another.
    const glance = page.getByRole('region', { name: 'The day at a glance' });
    await glance.getByText('None').waitFor();
    expect(await glance.textContent()).not.toContain('given back');
    // Ada's two sales that stood, as her shift counts them.
    await main(page).getByText('₦17,500 · 2 sales').waitFor();
    await screenshot(page, 'reports-end-of-day');
    const target = path.join(outDir, 'eod.csv');
    await invokeCommand('host_dialog_push', { path: target });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText(`Saved to ${target}`).waitFor();
    const text = readFileSync(target, 'utf8');
    expect(text).toContain('Shift of Ada Obi (Ended),,\r\n');
    expect(text).toContain('  Difference,Short by ₦5,-5.00\r\n');
    expect(text).toContain('Sales that stayed sold,2,17500.00\r\n');
    expect(text).toContain('Card,0,0.00\r\nSales that stayed sold');
    expect(text).toContain('Returns made today,1,7500.00\r\n');
    expect(text).toContain('Ada Obi,2,');
    // The served page counts as the desktop program: the page prints itself with a print-only sheet
    // that shows the report alone. Printing the page to a PDF shows exactly what the printer gets.
    const pdf = path.join(outDir, 'eod.pdf');
    await dismissToasts(page);
    await page.getByRole('button', { name: 'Print' }).click();
    await page.locator('#vorna-report-print').waitFor({ state: 'attached' });
    await page.pdf({ path: pdf });
    if (existsSync('/usr/bin/pdftotext')) {
      const words = execFileSync('pdftotext', [pdf, '-']).toString();
      expect(words.toLowerCase()).toContain('cash by shift');
      expect(words).toContain('Short by ₦5');
      expect(words).toContain('Wednesday 9 December 2026');
      expect(words).toContain('Card (0)');
      expect(words).not.toContain('given back for returns');
      expect(words).not.toContain('Stock movements');
    }
  });

  it('the shifts list opens a shift beside the list', async () => {
    const page = await openAt('/shifts');
    await page.getByRole('table', { name: 'Shifts' }).waitFor();
    await page.getByRole('cell', { name: 'Ada Obi' }).click();
    const detail = page.getByRole('complementary', { name: 'Shift' });
    await detail.getByText('Cash in the drawer').waitFor();
    // Three sales were rung up; the card sale handed back in full is a return, not a sale, as the
    // end of day counts it.
    await detail.getByText('2 sales · cash ₦15,000 · transfer ₦2,500', { exact: true }).waitFor();
    await detail.getByText('Returns (1)').waitFor();
    // The list counts as the tile does, and shows the sale handed back marked as such.
    await detail.getByText('2 on this shift · 1 handed back', { exact: true }).waitFor();
    const listed = detail.getByRole('table', { name: 'Sales on this shift' }).getByRole('row');
    await expect(listed.filter({ hasText: 'Handed back' }).count()).resolves.toBe(1);
    await listed.filter({ hasText: 'Handed back' }).getByText('₦7,500').waitFor();
    await screenshot(page, 'reports-shift-detail');
  });
});


describe('the period and day pickers', () => {
  it('end of day: the day picker opens over the page, and a day picked with the mouse is the day shown', async () => {
    const page = await openAt('/reports/end-of-day');
    await page.getByRole('region', { name: 'The day at a glance' }).waitFor();
    await page.getByRole('button', { name: /^Day: Today\. Change the day$/ }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a day' });
    await picker.getByRole('button', { name: 'Pick a day' }).click();
    const tuesday = picker.getByRole('button', { name: /December 8th, 2026/ });
    await pointIsIn(page, tuesday);
    await screensAtBothSizes(page, 'reports-end-of-day-picker');
    await pointIsIn(page, picker.getByRole('button', { name: 'Apply' }));
    await tuesday.click();
    await picker.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('button', { name: /^Day: Yesterday\. Change the day$/ }).waitFor();
    // Tuesday: Bola's soap (₦1,000) and the November rice given back (₦7,500).
    const day = page.getByRole('region', { name: 'The day at a glance' });
    await day.getByText('-₦6,500').waitFor();
    await expect(day.textContent()).resolves.toContain('1 sale');
    expect(page.errors).toEqual([]);
  });

  it('shifts: a custom range picked with the mouse, and the side panel steps to the shift below', async () => {
    const page = await openAt('/shifts');
    await page.getByRole('table', { name: 'Shifts' }).waitFor();
    await page.getByRole('button', { name: /^Period: Any time\. Change the period$/ }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a period' });
    await picker.getByRole('button', { name: 'Enter custom range' }).click();
    // The two months sit side by side: November and December.
    const [nov, dec] = await Promise.all([picker.getByText('November 2026').boundingBox(), picker.getByText('December 2026').boundingBox()]);
    expect(Math.abs(nov!.y - dec!.y)).toBeLessThan(4);
    await picker.getByRole('button', { name: /previous month/i }).click();
    const first = picker.getByRole('button', { name: /October 1st, 2026/ });
    await pointIsIn(page, first);
    await first.click();
    await picker.getByRole('button', { name: /next month/i }).click();
    await picker.getByRole('button', { name: /December 9th, 2026/ }).click();
    await pointIsIn(page, picker.getByRole('button', { name: 'Cancel' }));
    await picker.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('button', { name: /^Period: Oct 01, 2026 - Dec 09, 2026\./ }).waitFor();

    await page.getByRole('cell', { name: 'Ada Obi' }).click();
    const panel = page.getByRole('complementary', { name: 'Shift' });
    await panel.getByText("Ada Obi's shift").waitFor();
    await expect(panel.getByRole('button', { name: 'Shift above (↑)' }).isDisabled()).resolves.toBe(true);
    await panel.getByRole('button', { name: 'Shift below (↓)' }).click();
    await panel.getByText("Bola Ade's shift").waitFor();
    await expect(panel.getByRole('button', { name: 'Shift below (↓)' }).isDisabled()).resolves.toBe(true);
    // The shift's own actions close the panel, after its details.
    const order = await panel.evaluate((el) => {
      const text = el.textContent ?? '';
      return [text.indexOf('Details'), text.lastIndexOf('Print')];
    });
    expect(order[0]).toBeLessThan(order[1]);
    await screenshot(page, 'reports-shifts-panel');
    expect(page.errors).toEqual([]);
  });
});

describe('the reports page charts and lists', () => {
  it('this week on a Monday is one day, charted by the hour', async () => {
    const page = await openFresh('/reports', '2026-12-07T15:00:00+01:00');
    await page.getByRole('region', { name: 'This period at a glance' }).waitFor();
    await page.getByRole('heading', { name: /^Sales each hour/ }).waitFor();
    expect(await page.getByRole('heading', { name: /^Sales each day/ }).count()).toBe(0);
    await page.close();
  });

  it('the last three months: a chart note that reads as a sentence, five rows and "Show n more"', async () => {
    const page = await openAt('/reports');
    await page.getByRole('region', { name: 'This period at a glance' }).waitFor();
    await page.getByRole('button', { name: /^Period: This week/ }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a period' });
    await pointIsIn(page, picker.getByRole('button', { name: 'Last 3 months' }));
    await screensAtBothSizes(page, 'reports-overview-picker');
    await picker.getByRole('button', { name: 'Last 3 months' }).click();
    await page.getByRole('heading', { name: /^Sales each week/ }).waitFor();
    const note = await page.getByRole('button', { name: /^What this shows: / }).first().getAttribute('aria-label');
    expect(note).toMatch(/^What this shows: [A-Z]/);

    await page.getByRole('tab', { name: 'Money' }).click();
    const thin = page.getByRole('table', { name: 'Selling for little profit' });
    await expect.poll(() => thin.locator('tbody tr').count()).toBe(5);
    await page.getByRole('button', { name: 'Show 1 more' }).click();
    await expect.poll(() => thin.locator('tbody tr').count()).toBe(6);
    await page.getByRole('button', { name: 'Show fewer' }).click();
    await expect.poll(() => thin.locator('tbody tr').count()).toBe(5);

    await page.getByRole('tab', { name: 'People' }).click();
    const top = page.getByRole('table', { name: 'Top customers' });
    // Six October customers and Ngozi.
    await expect.poll(() => top.locator('tbody tr').count()).toBe(5);
    await page.getByRole('button', { name: 'Show 2 more' }).click();
    await expect.poll(() => top.locator('tbody tr').count()).toBe(7);
    await screenshot(page, 'reports-people-three-months');

    // The report menu's save goes to the Downloads folder when the save dialog cannot be had.
    await invokeCommand('host_dialog_push', { path: '/nonexistent-folder/customers.csv' });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menuitem', { name: 'Customers', exact: true }).click();
    const saved = page.getByText(/^Saved to \/.*Vorna_Customers_.*\.csv$/);
    await saved.waitFor();
    const target = (await saved.textContent())!.replace(/^Saved to /, '');
    expect(readFileSync(target, 'utf8').startsWith('\uFEFFCustomer,Phone,Sales,Spent (naira)')).toBe(true);
    rmSync(target);
    expect(page.errors).toEqual([]);
  });
});

describe('the sales list and one sale', () => {
  it('the returns note, the list saved to Downloads when the save dialog fails, and the picker over the page', async () => {
    const page = await openAt('/sales');
    const card = page.getByRole('region', { name: /^Sales numbers/ });
    await card.getByText('Given back ₦7,500').hover();
    await page.getByRole('tooltip').getByText('Money given back to customers who brought items back, on 1 sale. Net revenue already has it taken off.').waitFor();

    await page.getByRole('button', { name: /^Period: This month/ }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a period' });
    await picker.getByRole('button', { name: 'Enter custom range' }).click();
    await pointIsIn(page, picker.getByRole('button', { name: 'Apply' }));
    await screensAtBothSizes(page, 'reports-sales-picker');
    await page.keyboard.press('Escape');

    await invokeCommand('host_dialog_push', { path: '/nonexistent-folder/sales.csv' });
    await page.getByRole('button', { name: 'Export' }).click();
    const saved = page.getByText(/^Saved 6 sales: \/.*vorna-sales-2026-12-01-to-2026-12-31.*\.csv$/);
    await saved.waitFor();
    const target = (await saved.textContent())!.replace(/^Saved 6 sales: /, '');
    const lines = readFileSync(target, 'utf8').split('\r\n');
    expect(lines[0]).toBe('\uFEFFReceipt,Date,Sold by,Customer,Payment,Card reference,Card last 4,Payment confirmed,Items,Units,Discount,Total,Returned,Net,Status');
    expect(lines).toHaveLength(8);
    rmSync(target);
    expect(page.errors).toEqual([]);
  });

  it('a sale on its own page carries its title and actions in the page header; a missing one says so', async () => {
    const page = await openAt('/sales');
    const first = page.getByRole('table', { name: 'Sales' }).locator('tbody tr', { hasText: '#' }).first();
    await first.waitFor();
    await first.click();
    await page.getByRole('complementary', { name: 'Sale' }).getByRole('button', { name: 'Open as a page' }).click();
    const header = page.locator('header').filter({ has: page.getByRole('heading', { level: 1 }) });
    await header.getByRole('heading', { name: /^Sale #/ }).waitFor();
    await header.getByRole('button', { name: 'Print receipt' }).waitFor();
    await screenshot(page, 'reports-sale-page');
    await page.evaluate(() => (window.location.hash = '#/sales/no-such-sale'));
    await page.getByText('This sale could not be found.').waitFor();
  });
});
