// The desktop walks that start on a computer already set up: the store is made through a served
// host over the same folders and keychain the program then opens, the host stops, and the program
// starts over them.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { OfflineCatalogueService } from '../../../data/catalogue';
import { startServedHost } from '../../shell/serve';
import { testDist } from './build';
import { forgetKeychain, startDesktop, type Desktop, type DesktopOptions } from './desktop';
import { setUpOfflineStore } from './index';

export interface ShelfProduct {
  name: string;
  price: number;
  quantity_in_stock: number;
  barcode_ref?: string;
  SKU?: string;
}

export interface DesktopStore {
  readonly desktop: Desktop;
  // The folder holding the program's home and data folders, for a served host started over them.
  readonly root: string;
}

// Registers the file's hooks: the program over an offline store with these products on one shelf,
// a picture of the window kept for each failed test, and everything stopped and removed at the end.
export function desktopOverStore(
  name: string,
  products: ShelfProduct[],
  options: Omit<DesktopOptions, 'root'> = {},
): DesktopStore {
  let root = '';
  let desktop: Desktop | undefined;

  beforeAll(async () => {
    forgetKeychain(['session-access-token', 'session-refresh-token']);
    root = mkdtempSync(path.join(tmpdir(), `vorna-desktop-${name}-`));
    const host = await startServedHost(testDist, { root });
    try {
      await setUpOfflineStore(host, {
        seed: async (store) => {
          const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
          const cat = await svc.inventory.createCategory({ name: 'Groceries' });
          for (const p of products) await svc.inventory.create({ ...p, category_id: cat.id });
        },
      });
    } finally {
      await host.stop();
    }
    desktop = await startDesktop({ root, ...options });
  }, 120_000);

  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') await desktop?.keepFailure(ctx.task.name);
  });

  afterAll(async () => {
    await desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  return {
    get desktop() {
      if (!desktop) throw new Error('The desktop program has not started');
      return desktop;
    },
    get root() {
      return root;
    },
  };
}
