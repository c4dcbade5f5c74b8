// A till receipt printed to a PDF on each paper roll: the text reads back with pdftotext and
// nothing runs past the paper's edge. The desktop program's print goes through the toolkit's print
// dialog, which no headless run can answer, so the page is printed by Chromium against the
// command host, laid out by the same print style sheet the program prints with.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { invokeCommand } from '../../data/native';
import {
  CASHIER,
  launchBrowser,
  openPage,
  openSignedIn,
  repoRoot,
  setUpOfflineStore,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from './support';
import { hasTool } from './support/desktop';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };
// Long enough to need wrapping on the narrow roll.
const SEMO = { name: 'Golden Penny Semovita Family Pack 10kg Bag', price: 12850.5, barcode_ref: '6151234500017', quantity_in_stock: 5 };

const PT_PER_MM = 72 / 25.4;
const outDir = path.join(repoRoot, 'build', 'test-artifacts', 'print');

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      for (const p of [RICE, SEMO]) await svc.inventory.create({ ...p, category_id: cat.id });
    },
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

let shiftOpen = false;

async function sellAndPrint(page: Page): Promise<string> {
  if (!shiftOpen) {
    const shift = page.getByRole('dialog', { name: 'Start your shift' });
    await shift.getByLabel('Cash in your drawer (₦)').fill('10000');
    await shift.getByRole('button', { name: 'Start shift' }).click();
    await shift.waitFor({ state: 'detached' });
    shiftOpen = true;
  }
  await page.getByText('Scan the first item').waitFor();
  // Codes typed into the search and Enter, as a scanner does.
  const search = page.getByRole('searchbox', { name: 'Search products' });
  for (const [i, p] of [RICE, SEMO].entries()) {
    await search.fill(p.barcode_ref);
    await search.press('Enter');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(i + 1);
  }
  await page.getByRole('button', { name: 'Complete sale' }).click();
  await page.getByTestId('done-panel').waitFor();
  await page.getByRole('button', { name: 'Print receipt' }).click();
  await page.locator('#vorna-print').waitFor({ state: 'attached' });
  return page.getByTestId('done-panel').getByTestId('receipt').innerText();
}

interface Word {
  xMin: number;
  xMax: number;
  text: string;
}

function pdfWords(file: string): { width: number; words: Word[] } {
  const out = spawnSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  expect(out.status).toBe(0);
  const page = /<page width="([\d.]+)"/.exec(out.stdout);
  const words = [...out.stdout.matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<\/word>/g)].map(
    (m) => ({ xMin: Number(m[1]), xMax: Number(m[2]), text: m[3] }),
  );
  return { width: Number(page?.[1] ?? 0), words };
}

describe.skipIf(!hasTool('pdftotext') || !hasTool('pdffonts'))('a receipt printed to a PDF', () => {
  it.each(['80', '58'] as const)('fits the %s mm roll and reads back as text', async (paper) => {
    const page = await openPage(browser);
    await page.addInitScript((p) => {
      localStorage.setItem('vorna.receipt', JSON.stringify({ paper: p, autoPrint: false, customerScreen: false }));
    }, paper);
    await openSignedIn(page, host, CASHIER, '/pos');
    useHostFromNode(host);
    const prints = async () => ((await invokeCommand('host_shell_log', {})) as { printed: string[] }).printed.length;
    // The host keeps every print of the run: the roll printed before this one is already there.
    const before = await prints();
    const onScreen = await sellAndPrint(page);
    // The print is asked for once the receipt's faces have loaded, a moment after its copy is in place.
    await expect.poll(prints).toBe(before + 1);
    // The print sheet's own faces came from the program's files before the print was asked for.
    const sheetFaces = await page.evaluate(() => [...document.fonts].filter((f) => f.family.includes('Vorna Receipt')).map((f) => f.status));
    expect(sheetFaces).toHaveLength(9);
    expect(new Set(sheetFaces)).toEqual(new Set(['loaded']));

    mkdirSync(outDir, { recursive: true });
    const file = path.join(outDir, `receipt-${paper}mm.pdf`);
    await page.emulateMedia({ media: 'print' });
    const receiptMm = await page.evaluate(() => {
      const r = document.querySelector('#vorna-print .vorna-receipt')!.getBoundingClientRect();
      return (r.width * 25.4) / 96;
    });
    await page.pdf({ path: file, width: `${paper}mm`, height: '297mm' });
    await page.emulateMedia({ media: 'screen' });
    // The roll's printable width: the paper less the 4 mm margin each side.
    expect(receiptMm).toBeLessThanOrEqual(Number(paper) - 8);

    const text = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).stdout;
    for (const expected of ['Mama Put Stores', 'Rice 5kg', 'Golden Penny', 'Total']) expect(text).toContain(expected);
    // Only the receipt is printed: nothing of the till around it.
    expect(text).not.toContain('Complete sale');
    expect(text).not.toContain('Search products');

    // The paper carries the faces the program ships, not whatever sans this computer has: every
    // price's naira sign included.
    const fonts = spawnSync('pdffonts', [file], { encoding: 'utf8' });
    expect(fonts.status).toBe(0);
    const faces = fonts.stdout.split('\n').slice(2).filter(Boolean).map((line) => line.split(/\s+/)[0].replace(/^[A-Z]{6}\+/, ''));
    expect(faces.length).toBeGreaterThan(0);
    expect(faces.filter((f) => !/^(Manrope|Inter)/.test(f))).toEqual([]);

    const { width, words } = pdfWords(file);
    // The page box is whole pixels wide, a fraction of a point off the roll.
    expect(Math.abs(width - Number(paper) * PT_PER_MM)).toBeLessThan(1.5);
    expect(words.length).toBeGreaterThan(5);
    const edge = Math.max(...words.map((w) => w.xMax));
    const start = Math.min(...words.map((w) => w.xMin));
    expect(start).toBeGreaterThanOrEqual(0);
    expect(edge).toBeLessThanOrEqual(width);
    // Printed at its own size, not shrunk to fit: the text spans about the receipt's width.
    expect((edge - start) / PT_PER_MM).toBeGreaterThan(receiptMm - 8);
    // Every word of the receipt on screen made it onto the paper: none cut off at the edge.
    const printed = new Set(words.map((w) => w.text));
    for (const w of onScreen.split(/\s+/).filter((s) => /^[A-Za-z]{3,}$/.test(s))) expect(printed).toContain(w);
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});
