import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { exportToFile } from '../csv/exports';
import { createNativeBridge } from '../native/bridge';
import { invokeCommand } from '../native/invoke';
import { openEngineAt, tableCounts } from '../../test/support/engine';
import { guardForRole, OfflineCatalogueService, setEngineOperator } from '../catalogue';
import type { LocalEngine } from '../engine';
import { NOT_ALLOWED } from '../roles';
import {
  applyProductImport,
  CHOOSE_CSV,
  EXCEL_OFFLINE,
  existingProducts,
  importProductsOffline,
  NO_COLUMNS,
  parseProductCsv,
  planProductImport,
  UNCLOSED_QUOTE,
  type ImportResult,
} from './products';

const host = useHost();
const clock = manualClock('2026-01-15T09:00:00.000Z');

async function openStore(name: string): Promise<{ engine: LocalEngine; service: OfflineCatalogueService }> {
  const engine = await openEngineAt(name, { clock, random: seededRandom(7) });
  setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
  const service = new OfflineCatalogueService({ engine, business: { id: 's1' }, importer: importProductsOffline });
  return { engine, service };
}

function form(text: string, opts: { name?: string; update?: boolean; stock?: boolean } = {}): FormData {
  const f = new FormData();
  f.append('file', new File([text], opts.name ?? 'products.csv', { type: 'text/csv' }));
  f.append('update_existing', opts.update === false ? '0' : '1');
  f.append('set_stock', opts.stock ? '1' : '0');
  return f;
}

const csv = (...lines: string[]) => lines.join('\r\n') + '\r\n';

async function commandTypes(engine: LocalEngine, after = 0): Promise<string[]> {
  const rows = await engine.driver.all<{ type: string }>('SELECT type FROM commands WHERE seq > ? ORDER BY seq', [after]);
  return rows.map((r) => r.type);
}

async function lastSeq(engine: LocalEngine): Promise<number> {
  const rows = await engine.driver.all<{ seq: number }>('SELECT COALESCE(MAX(seq), 0) AS seq FROM commands');
  return Number(rows[0].seq);
}

describe('importing into a store kept on this computer', () => {
  it('adds, updates and skips rows as commands, and a second run of the same file changes nothing', async () => {
    const { engine, service } = await openStore('import-day.db');
    const drinks = await service.inventory.createCategory({ name: 'Drinks' });
    await service.inventory.create({ name: 'Cola', price: 250, cost_price: 200, quantity_in_stock: 10, category_id: drinks.id });
    const before = await lastSeq(engine);

    const file = csv(
      'Name,Category,Price,Cost Price,Quantity in Stock,Barcode',
      'Cola,drinks,300,,14,',
      'Bottled water 75cl,DRINKS,"₦1,200.50",150,48,5012',
      'Bread (large),,1200,900,20,',
      'Bread (large),,1300,,,',
      'Soap,Home,-1,,,',
    );
    const answer = (await service.inventory.import(form(file, { stock: true }), false)) as { message: string; result: ImportResult };
    expect(answer.result).toMatchObject({ created: 2, updated: 1, skipped: 0, failed: 2 });
    expect(answer.result.issues.map((i) => [i.line, i.reason])).toEqual([
      [5, 'the same product as line 4'],
      [6, 'the price is not a number'],
    ]);
    expect(answer.message).toBe(
      'Imported 2 products. Updated 1 product. 2 rows could not be read: Line 5 (Bread (large)): the same product as line 4, skipped. Line 6 (Soap): the price is not a number, skipped.',
    );
    // "general" did not exist and is made once; "DRINKS" finds the existing category.
    expect(await commandTypes(engine, before)).toEqual([
      'category.create',
      'inventory.update',
      'inventory.adjust_stock',
      'inventory.create',
      'inventory.create',
    ]);

    const products = await existingProducts(engine);
    const byName = new Map(products.map((p) => [p.name, p]));
    expect(byName.get('Cola')).toMatchObject({ price: 300, costPrice: 200, stock: 14, category: 'Drinks' });
    expect(byName.get('Bottled water 75cl')).toMatchObject({ price: 1200.5, costPrice: 150, stock: 48, barcode: '5012', category: 'Drinks' });
    expect(byName.get('Bread (large)')).toMatchObject({ price: 1200, category: 'General' });
    const docs = await engine.listDocs('inventory_items');
    const water = docs.find((d) => d.data.name === 'Bottled water 75cl')!;
    expect(water.data).toMatchObject({ price: 120050, cost_price: 15000, quantity_in_stock: 48 });

    const seq = await lastSeq(engine);
    const again = (await service.inventory.import(form(file, { stock: true }), false)) as { result: ImportResult };
    expect(again.result).toMatchObject({ created: 0, updated: 0, skipped: 3, failed: 2 });
    expect(await lastSeq(engine)).toBe(seq);
  });

  it('takes an exported file back as the same products, the formula guard left out', async () => {
    const { engine, service } = await openStore('import-export-a.db');
    const home = await service.inventory.createCategory({ name: '@home' });
    const made = [
      { name: '=HYPERLINK("http://x")', SKU: '-SKU1', barcode_ref: '+12AB', description: '@note' },
      { name: "'=already quoted", SKU: "'@2" },
      { name: "'Ello ma", SKU: '-5' },
    ];
    for (const p of made) await service.inventory.create({ ...p, price: 150.5, quantity_in_stock: 3, category_id: home.id });
    const target = path.join(host().root, 'round-trip.csv');
    await invokeCommand('host_dialog_push', { path: target });
    await exportToFile(engine, createNativeBridge(), 'inventory');
    const file = readFileSync(target, 'utf8');
    const shape = (p: Awaited<ReturnType<typeof existingProducts>>[number]) => [p.name, p.sku, p.barcode, p.description, p.category, p.price, p.stock];

    // Into the same store nothing changes; into an empty one every product comes back as it was.
    const seq = await lastSeq(engine);
    const same = (await service.inventory.import(form(file, { stock: true }), true)) as { result: ImportResult };
    expect(same.result).toMatchObject({ created: 0, updated: 0, skipped: 3, failed: 0 });
    expect(await lastSeq(engine)).toBe(seq);
    const stored = (await existingProducts(engine)).map(shape);
    expect(stored.map((p) => p[0]).sort()).toEqual(made.map((p) => p.name).sort());
    const other = await openStore('import-export-b.db');
    await other.service.inventory.import(form(file, { stock: true }), true);
    expect((await existingProducts(other.engine)).map(shape)).toEqual(stored);
  });

  it('refuses what it cannot read before anything is queued', async () => {
    const { engine, service } = await openStore('import-refusals.db');
    const counts = await tableCounts(engine);
    const cases: [FormData | Blob, string][] = [
      [new FormData(), CHOOSE_CSV],
      [form('a,b', { name: 'Stock List.XLSX' }), EXCEL_OFFLINE],
      [form(csv('Product Name,Selling Price (NGN)', 'Rice,100')), NO_COLUMNS],
      [form(csv('Name,Price', 'Rice,abc', 'Beans,')), 'Line 2 (Rice): the price is not a number, skipped.'],
      [form(csv('Name,Price')), 'The file has no products.'],
      [form(''), 'The file is empty.'],
    ];
    for (const [input, message] of cases) {
      await expect(service.inventory.import(input, false)).rejects.toThrow(message);
    }
    expect(await tableCounts(engine)).toEqual(counts);
  });

  it('lets only a role that may add products import', async () => {
    const { engine, service } = await openStore('import-guard.db');
    const guarded = guardForRole(service, 'cashier') as unknown as OfflineCatalogueService;
    await expect(guarded.inventory.import(form(csv('Name,Price', 'Rice,100')), false)).rejects.toThrow(NOT_ALLOWED);
    expect((await tableCounts(engine)).commands).toBe(0);
  });

  it('keeps going past a row whose command fails, and reports it with the row', async () => {
    const { engine, service } = await openStore('import-fail.db');
    const general = await service.inventory.createCategory({ name: 'general' });
    const gone = await service.inventory.create({ name: 'Gone', price: 10, quantity_in_stock: 1, category_id: general.id });
    const parse = parseProductCsv(csv('Name,Price', 'Gone,20', 'Kept,30'));
    const plan = planProductImport(parse, await existingProducts(engine));
    // The product disappears between the preview and the import.
    await service.inventory.remove(gone.id);
    const progress: [number, number][] = [];
    const result = await applyProductImport(
      { engine, ensureCategory: async () => general.id, onProgress: (d, t) => progress.push([d, t]) },
      parse,
      plan,
    );
    expect(result).toMatchObject({ created: 1, updated: 0, failed: 1 });
    expect(result.issues[0].line).toBe(2);
    expect(result.issues[0].reason).toBe('product not found on this computer');
    expect(progress).toEqual([
      [0, 2],
      [2, 2],
    ]);
    expect((await existingProducts(engine)).map((p) => p.name)).toEqual(['Kept']);
  });

  it('makes a code another product or variant carries a problem row, and stops at a quote that never closes', async () => {
    const { engine, service } = await openStore('import-codes.db');
    const general = await service.inventory.createCategory({ name: 'general' });
    await service.inventory.create({ name: 'Cola', price: 200, quantity_in_stock: 1, category_id: general.id, SKU: 'COLA', barcode_ref: '5001' });
    const tee = await service.inventory.create({
      name: 'Tee', price: 50, quantity_in_stock: 0, category_id: general.id, SKU: 'TEE',
      variations: [{ name: 'Size', values: ['M'] }], variant_combinations: [{ combination: { Size: 'M' }, quantity_in_stock: 0 }],
    });
    await service.inventory.update({ id: tee.id, variant_combinations: [{ combination: { Size: 'M' }, sku: 'TEE-V1', barcode_ref: '7001' }] });
    const before = await lastSeq(engine);
    const file = csv(
      'Name,Price,Barcode,SKU',
      'Fanta,150,7001,',
      'Sprite,150,9001,tee-v1',
      'Malt,150,9002,FNT',
      'Pepsi,150,FNT,',
      'Water,"100,',
      ...Array.from({ length: 50 }, (_, i) => `Lost ${i},${i + 1},,`),
    );
    const { result } = (await service.inventory.import(form(file), true)) as { result: ImportResult };
    expect(result).toMatchObject({ created: 1, failed: 4 });
    expect(result.issues.map((i) => [i.line, i.reason])).toEqual([
      [2, 'the barcode 7001 is already on Tee (M)'],
      [3, 'the SKU tee-v1 is already on Tee (M)'],
      [5, 'the barcode FNT is also on line 4'],
      [6, UNCLOSED_QUOTE],
    ]);
    expect(await commandTypes(engine, before)).toEqual(['inventory.create']);
    const names = (await existingProducts(engine)).map((p) => p.name);
    expect(names).toEqual(['Cola', 'Malt', 'Tee']);
  });
});
