// A person typing a product's name at the till and a scanner typing its code, with real key events
// at their own paces: after a sale, and in the search field the cashier clicked into. Every key a
// person types shows in the field before the next comes and Enter searches with them; a scanner's
// code goes to the sale without typing into the field or opening a search.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { CASHIER, launchBrowser, openPage, openSignedIn, type ServedHost, setUpOfflineStore, startTestHost } from './support';
import { typeAt } from './support/scanner';

let host: ServedHost;
let browser: Browser;
let page: (Page & { errors: string[] }) | null = null;

const SUGAR = { name: 'Sugar 1kg', price: 900, SKU: 'SUG-1' };
// Two products answer "honey".
const HONEY = [
  { name: 'Honey jar', price: 2500, SKU: 'HNY-J' },
  { name: 'Honey 500g', price: 1800, SKU: 'HNY-5' },
];
const MILK = { name: 'Milk tin', price: 700, barcode_ref: '5012345678900' };
const BREAD = { name: 'Bread loaf', price: 1200, SKU: 'BRD-Loaf-22' };

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      for (const p of [SUGAR, ...HONEY, MILK, BREAD]) await svc.inventory.create({ ...p, quantity_in_stock: 1000, category_id: cat.id });
    },
  });
});

afterAll(async () => {
  await page?.context().close();
  await browser?.close();
  await host?.stop();
});

const search = (p: Page) => p.getByRole('searchbox', { name: 'Search products' });
const lines = (p: Page) => p.getByTestId('cart-line');
// How many of a product the sale holds (0 with no line for it).
const qty = async (p: Page, name: string) => {
  const label = await p.getByRole('button', { name: new RegExp(`^Quantity of ${name}: \\d+\\.`) }).getAttribute('aria-label', { timeout: 200 }).catch(() => null);
  return label ? Number(/: (\d+)\./.exec(label)![1]) : 0;
};
const focused = (p: Page) => p.evaluate(() => document.activeElement?.getAttribute('aria-label'));

// One till for the whole table, with the shift open.
async function till(): Promise<Page & { errors: string[] }> {
  if (page) return page;
  page = await openPage(browser);
  await openSignedIn(page, host, CASHIER, '/pos');
  const start = page.getByRole('dialog', { name: 'Start your shift' });
  await start.waitFor();
  await start.getByLabel('Cash in your drawer (₦)').fill('5000');
  await start.getByRole('button', { name: 'Start shift' }).click();
  await start.waitFor({ state: 'detached' });
  // What the search field held as each key was let go, when each key came by the page's clock, and
  // whether a list of products ever opened.
  await page.evaluate(() => {
    const w = window as unknown as { __seen: string[]; __came: number[]; __listed: boolean };
    w.__seen = [];
    w.__came = [];
    w.__listed = false;
    window.addEventListener(
      'keyup',
      (e) => {
        if (e.key !== 'Shift' && e.key !== 'Enter') w.__seen.push((document.querySelector('input[aria-label="Search products"]') as HTMLInputElement).value);
      },
      true,
    );
    window.addEventListener('keydown', (e) => e.key !== 'Shift' && w.__came.push(performance.now()), true);
    new MutationObserver(() => {
      if (document.querySelector('[role="listbox"][aria-label="Products found"]')) w.__listed = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  return page;
}

// Where the keys go: onto the sale just finished (where the cursor rests), into the search field
// clicked mid-sale, or into the search field clicked after a sale.
type Where = 'after a sale' | 'in the clicked field' | 'in the field clicked after a sale';

async function ready(p: Page, where: Where): Promise<number> {
  await p.keyboard.press('Escape');
  if (where === 'in the clicked field') {
    if ((await lines(p).count()) === 0) {
      await search(p).click();
      await typeAt(p, MILK.barcode_ref, [0, ...Array<number>(MILK.barcode_ref.length).fill(5)]);
      await expect.poll(() => lines(p).count()).toBe(1);
    }
  } else {
    if ((await lines(p).count()) === 0) {
      await search(p).click();
      await typeAt(p, MILK.barcode_ref, [0, ...Array<number>(MILK.barcode_ref.length).fill(5)]);
      await expect.poll(() => lines(p).count()).toBe(1);
    }
    await p.getByRole('button', { name: /^Complete sale/ }).click();
    await p.getByTestId('done-panel').waitFor();
    await expect.poll(() => focused(p)).toBe('Finished sale');
  }
  if (where !== 'after a sale') await search(p).click();
  await expect.poll(() => search(p).inputValue()).toBe('');
  await p.evaluate(() => {
    const w = window as unknown as { __seen: string[]; __came: number[]; __listed: boolean };
    w.__seen = [];
    w.__came = [];
    w.__listed = false;
  });
  return lines(p).count();
}

const seen = (p: Page) => p.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
// The longest a key took to follow the one before, as the page received them.
const stall = (p: Page) =>
  p.evaluate(() => {
    const c = (window as unknown as { __came: number[] }).__came;
    return Math.max(0, ...c.slice(1).map((t, i) => t - c[i]));
  });
const listed = (p: Page) => p.evaluate(() => (window as unknown as { __listed: boolean }).__listed);

// `ms` between keys; `hesitate`: a longer gap before the key at that place; `enter`: the gap
// before Enter when not the same.
const pace = (text: string, ms: number, o: { hesitate?: [number, number]; enter?: number } = {}) =>
  [...text, '\n'].map((_, i) => (i === 0 ? 0 : i === text.length ? (o.enter ?? ms) : o.hesitate?.[0] === i ? o.hesitate[1] : ms));

describe('a person typing a name', () => {
  // Where the keys go, the text and its pace: what Enter does once the name is typed.
  const one = { finds: SUGAR.name };
  const two = { finds: null };
  it.each<[Where, string, number[], { finds: string | null }]>([
    ['after a sale', 'sugar', pace('sugar', 135), one],
    ['after a sale', 'sugar', pace('sugar', 70, { enter: 140 }), one],
    ['after a sale', 'honey', pace('honey', 70), two],
    ['after a sale', 'Sugar', pace('Sugar', 400), one],
    // One letter, still on the finished sale when Enter comes: the Enter is the field's.
    ['after a sale', 's', pace('s', 200), one],
    ['in the clicked field', 'honey', pace('honey', 80), two],
    ['in the clicked field', 'sugar', pace('sugar', 70, { hesitate: [3, 130] }), one],
    ['in the clicked field', 'sugar', pace('sugar', 60, { enter: 300 }), one],
    ['in the field clicked after a sale', 'sugar', pace('sugar', 170), one],
    ['in the field clicked after a sale', 'honey', pace('honey', 90, { hesitate: [1, 250] }), two],
  ])('%s: "%s" at %o ms', async (where, text, gaps, want) => {
    const p = await till();
    const before = await ready(p, where);
    const had = await qty(p, SUGAR.name);
    await typeAt(p, text, gaps);
    // Each key was in the field by the time it was let go.
    expect(await seen(p)).toEqual([...text].map((_, i) => text.slice(0, i + 1)));
    if (want.finds) {
      await expect.poll(() => qty(p, SUGAR.name)).toBe(had + 1);
      await expect.poll(() => search(p).inputValue()).toBe('');
    } else {
      // Two products match: the name stays in the field over the list of both, for a tap.
      await p.getByText(`2 products match "${text}". Tap the one you want.`).waitFor();
      expect(await search(p).inputValue()).toBe(text);
      const list = p.getByRole('listbox', { name: 'Products found' });
      await expect.poll(() => list.getByRole('option').count()).toBe(2);
      expect(await lines(p).count()).toBe(before);
      await list.getByRole('option', { name: /Honey jar/ }).click();
      await expect.poll(() => lines(p).filter({ hasText: 'Honey jar' }).count()).toBe(1);
    }
    expect(p.errors).toEqual([]);
  });
});

describe('a scanner typing a code', () => {
  it.each<[Where, string, number]>([
    ['after a sale', MILK.barcode_ref, 5],
    ['after a sale', BREAD.SKU, 20],
    ['after a sale', MILK.barcode_ref, 40],
    ['in the clicked field', BREAD.SKU, 5],
    ['in the clicked field', MILK.barcode_ref, 40],
    ['in the field clicked after a sale', BREAD.SKU, 40],
  ])('%s: %s at %i ms a key goes to the sale, not into a search', async (where, code, ms) => {
    const p = await till();
    const name = code === MILK.barcode_ref ? MILK.name : BREAD.name;
    // A machine too busy to send the keys at the scanner's pace (a key 100 ms after the one before)
    // has the scan made again: the field's list opens by the clock, as it should for such a pause.
    for (let tries = 1; ; tries++) {
      await ready(p, where);
      const had = await qty(p, name);
      await typeAt(p, code, pace(code, ms));
      await expect.poll(() => qty(p, name)).toBe(had + 1);
      if ((await stall(p)) < 100 || tries === 3) break;
    }
    if (where !== 'in the clicked field') expect(await lines(p).count()).toBe(1);
    expect(await search(p).inputValue()).toBe('');
    // No more than the code's first key ever reached the field, and no list of products opened.
    expect(Math.max(...(await seen(p)).map((v) => v.length))).toBeLessThanOrEqual(1);
    expect(await listed(p), 'a search list opened during the scan').toBe(false);
    expect(p.errors).toEqual([]);
  });
});
