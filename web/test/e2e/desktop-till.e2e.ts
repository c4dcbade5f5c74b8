// The till in the real desktop window: a cashier signs in, a scanner types a code, the sale is paid
// in cash and the receipt is on screen.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { startServedHost } from '../shell/serve';
import { CASHIER, screensDir, setUpOfflineStore } from './support';
import { testDist } from './support/build';
import { button, desktopReady, dialog, field, forgetKeychain, startDesktop, type Desktop } from './support/desktop';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };

describe.skipIf(!desktopReady())('the till in the real desktop window', () => {
  let root: string;
  let desktop: Desktop;

  beforeAll(async () => {
    forgetKeychain(['session-access-token', 'session-refresh-token']);
    root = mkdtempSync(path.join(tmpdir(), 'vorna-desktop-till-'));
    // The store is made over the same folders and keychain the program then opens.
    const host = await startServedHost(testDist, { root });
    try {
      await setUpOfflineStore(host, {
        seed: async (store) => {
          const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
          const cat = await svc.inventory.createCategory({ name: 'Groceries' });
          await svc.inventory.create({ ...RICE, category_id: cat.id });
        },
      });
    } finally {
      await host.stop();
    }
    desktop = await startDesktop({ root });
  }, 120_000);

  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') await desktop?.keepFailure(ctx.task.name);
  });

  afterAll(async () => {
    await desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('scans a code, takes cash and shows the receipt', async () => {
    const d = desktop.driver;
    await d.click(`//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`);
    // No printer here: the print dialog is not wanted over the window this walk drives.
    await d.script(`localStorage.setItem('vorna.receipt', JSON.stringify({ ...JSON.parse(localStorage.getItem('vorna.receipt') || '{}'), autoPrint: false, customerScreen: false }))`);
    await d.script(`location.hash = '#/pos'`);

    const shift = dialog('Start your shift');
    await d.find(shift);
    await d.type(`${shift}${field('Cash in your drawer (₦)')}`, '10000');
    // The header has a button of the same name, behind the dialog.
    await d.click(`${shift}${button('Start shift')}`);
    await d.gone(dialog('Start your shift'));
    await d.find(`//*[normalize-space(.)='Scan the first item']`);

    // A scanner types into the search: a burst of keys and Enter.
    await d.type(`//input[@aria-label='Search products']`, `${RICE.barcode_ref}\uE007`);
    await d.find(`//*[@data-testid='cart-line' and contains(., '${RICE.name}')]`);
    expect(await d.script<number>(`return document.querySelectorAll('[data-testid="cart-line"]').length`)).toBe(1);
    expect(await d.text(`//*[@data-testid='till-total']`)).toBe('₦1,500');

    await d.click(button('Complete sale'));
    await d.find(`//*[@data-testid='done-panel']`);
    const receipt = await d.text(`//*[@data-testid='done-panel']//*[@data-testid='receipt']`);
    expect(receipt).toContain(RICE.name);
    expect(receipt).toContain('₦1,500');
    await d.screenshot(path.join(screensDir, 'desktop-till-receipt.png'));
  }, 120_000);
});
