import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { exportToFile } from '../csv/exports';
import { NOT_TEXT } from '../csv/text';
import { createNativeBridge } from '../native/bridge';
import { invokeCommand } from '../native/invoke';
import { openEngineAt, putDocs, tableCounts } from '../../test/support/engine';
import { guardForRole, OfflineCatalogueService, setEngineOperator } from '../catalogue';
import type { LocalEngine } from '../engine';
import { NOT_ALLOWED } from '../roles';
import {
  applyProductImport,
  BAD_NUMBER,
  BAD_PRICE,
  BELOW_ZERO,
  capitalFirst,
  CHOOSE_CSV,
  COST_PLACES,
  EXCEL_OFFLINE,
  existingProducts,
  importProductsOffline,
  NO_COLUMNS,
  NO_NAME,
  NUMBER_TOO_BIG,
  parseProductCsv,
  planProductImport,
  previewProductImport,
  PRICE_PLACES,
  PRICE_TOO_BIG,
  stockNotWhole,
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

function form(text: string | Uint8Array<ArrayBuffer>, opts: { name?: string; update?: boolean; stock?: boolean } = {}): FormData {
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

  it('tells the screens of the products once, after the last batch', async () => {
    const { engine, service } = await openStore('import-notices.db');
    await service.inventory.createCategory({ name: 'general' });
    const heard: number[] = [];
    engine.subscribe((event) => {
      if (event.collections.includes('inventory_items')) heard.push(event.collections.length);
    });
    const rows = Array.from({ length: 1200 }, (_, i) => `Item ${i},${100 + i}`);
    const { result } = (await service.inventory.import(form(csv('Name,Price', ...rows)), false)) as { result: ImportResult };
    expect(result.created).toBe(1200);
    expect(heard).toHaveLength(1);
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
      [form(Buffer.from('Name,Price\r\nCaf\x81 au lait,1\r\n', 'latin1')), NOT_TEXT],
    ];
    for (const [input, message] of cases) {
      await expect(service.inventory.import(input, false)).rejects.toThrow(message);
    }
    expect(await tableCounts(engine)).toEqual(counts);
  });

  // What a spreadsheet saves as "CSV" (Windows-1252 here), "CSV UTF-8" and "Unicode text".
  it.each<[string, Uint8Array<ArrayBuffer>]>([
    ['Windows-1252', Buffer.from('Name,Price\r\nCaf\xe9 au lait,1500\r\nMama\x92s pie,900\r\n', 'latin1')],
    ['UTF-8 with its mark', Buffer.from('\uFEFFName,Price\r\nCafé au lait,1500\r\nMama’s pie,900\r\n')],
    ['UTF-16 with tabs', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Name\tPrice\r\nCafé au lait\t1500\r\nMama’s pie\t900\r\n', 'utf16le')])],
  ])('stores the names of a file in %s as they were written', async (label, bytes) => {
    const { engine, service } = await openStore(`import-${label.replace(/\W+/g, '-')}.db`);
    const answer = (await service.inventory.import(form(bytes), false)) as { message: string };
    expect(answer.message).toBe('Imported 2 products.');
    const names = (await engine.listDocs('inventory_items')).map((d) => d.data.name).sort();
    expect(names).toEqual(['Café au lait', 'Mama’s pie']);
  });

  // A "CSV" saved where the comma is the decimal mark, and a UTF-8 file with one line pasted in from
  // a plain spreadsheet CSV: the figures and names as written, and the line that cannot be read
  // named as a problem row rather than stored with other letters.
  it.each<[string, Uint8Array<ArrayBuffer>, string, [string, number][]]>([
    ['semicolons', Buffer.from('Name;Price;Stock\r\nCafé au lait;1.500,50;3\r\nMama’s pie;900;2\r\n'), 'Imported 2 products.', [['Café au lait', 150050], ['Mama’s pie', 90000]]],
    [
      'UTF-8 but for one line',
      Buffer.concat([Buffer.from('Name,Price\r\nCafé au lait,1500\r\n'), Buffer.from('Caf\xe9 mix,900\r\n', 'latin1'), Buffer.from('Mama’s pie,900\r\n')]),
      'Imported 2 products. 1 row could not be read: Line 3 (Caf\uFFFD mix): this line is not written as UTF-8',
      [['Café au lait', 150000], ['Mama’s pie', 90000]],
    ],
  ])('imports a file of %s as it was meant', async (label, bytes, message, stored) => {
    const { engine, service } = await openStore(`import-${label.replace(/\W+/g, '-')}.db`);
    const answer = (await service.inventory.import(form(bytes), false)) as { message: string };
    expect(answer.message.startsWith(message), answer.message).toBe(true);
    const products = (await engine.listDocs('inventory_items')).map((d) => [d.data.name, d.data.price]).sort();
    expect(products).toEqual(stored);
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

describe('the preview tells what the import will do', () => {
  // A store with a product carrying a SKU and a barcode, one with a variant carrying both, and one
  // whose stock was kept with a fraction (a weighed product from before).
  async function shop(name: string) {
    const opened = await openStore(name);
    const { engine, service } = opened;
    const general = await service.inventory.createCategory({ name: 'general' });
    await service.inventory.create({ name: 'Cola', price: 200, quantity_in_stock: 5, category_id: general.id, SKU: 'COLA', barcode_ref: '5001' });
    const tee = await service.inventory.create({
      name: 'Tee', price: 50, quantity_in_stock: 0, category_id: general.id, SKU: 'TEE',
      variations: [{ name: 'Size', values: ['M'] }], variant_combinations: [{ combination: { Size: 'M' }, quantity_in_stock: 0 }],
    });
    await service.inventory.update({ id: tee.id, variant_combinations: [{ combination: { Size: 'M' }, sku: 'TEE-V1', barcode_ref: '7001' }] });
    await putDocs(engine, 'inventory_items', { sugar: { name: 'Sugar', price: 10000, quantity_in_stock: 2.5, category_id: general.id, SKU: 'SUGAR' } });
    return opened;
  }

  const docsById = async (engine: LocalEngine) => new Map((await engine.listDocs('inventory_items')).map((d) => [d.id, JSON.stringify(d.data)]));

  // Every file starts with a good row (line 2), so the import has something to do; the rows under
  // test follow. `kept`: rows before the refused one that the import applies.
  const cases: { label: string; rows: string[]; hasSku?: boolean; stock?: boolean; reason: string; kept?: string[] }[] = [
    { label: 'no name', rows: [',100,,,,'], reason: NO_NAME },
    { label: 'a price below 0', rows: ['Soap,-5,,,,'], reason: BAD_PRICE },
    { label: 'a price over the limit', rows: ['Gold,1000000000.01,,,,'], reason: PRICE_TOO_BIG },
    { label: 'a price with three places', rows: ['Soap,1.005,,,,'], reason: PRICE_PLACES },
    { label: 'a cost below 0', rows: ['Soap,10,-3,,,'], reason: BELOW_ZERO },
    { label: 'a cost with three places', rows: ['Soap,10,1.005,,,'], reason: COST_PLACES },
    { label: 'stock not whole', rows: ['Soap,10,,2.5,,'], reason: BAD_NUMBER },
    { label: 'stock over the limit', rows: ['Soap,10,,1000001,,'], reason: NUMBER_TOO_BIG },
    { label: 'a quote that never closes', rows: ['Soap,"10,,,,', 'Salt,10,,,,'], reason: UNCLOSED_QUOTE },
    { label: "an update giving a product another's SKU as its barcode", rows: ['Cola,200,,,sugar,'], reason: 'the barcode sugar is already on Sugar' },
    { label: "a variant's SKU as a barcode", rows: ['Fanta,150,,,tee-v1,'], reason: 'the barcode tee-v1 is already on Tee (M)' },
    { label: "a variant's barcode", rows: ['Fanta,150,,,7001,'], reason: 'the barcode 7001 is already on Tee (M)' },
    { label: "another product's barcode as the file's SKU", rows: ['Fanta,150,,,,5001'], hasSku: true, reason: 'the SKU 5001 is already on Cola' },
    { label: "an update giving a product a variant's barcode", rows: ['Cola,200,,,7001,'], reason: 'the barcode 7001 is already on Tee (M)' },
    { label: 'a code an earlier row gives', rows: ['Malt,150,,,,FNT', 'Pepsi,150,,,FNT,'], hasSku: true, reason: 'the barcode FNT is also on line 3', kept: ['Malt'] },
    { label: 'the same name twice', rows: ['Bread,100,,,,', 'bread,120,,,,'], reason: 'the same product as line 3', kept: ['Bread'] },
    { label: 'one product found by two rows', rows: ['Cola,300,,,,', 'Coca-Cola,350,,,5001,'], reason: 'the same product as line 3', kept: ['Cola'] },
    { label: 'stock kept with a fraction, to be set', rows: ['Sugar,120,,3,,'], stock: true, reason: stockNotWhole(2.5) },
  ];

  it.each(cases.map((c, i) => [c.label, i, c] as const))('%s: a problem row in the preview, refused by the import', async (_label, i, c) => {
    const { engine, service } = await shop(`import-truth-${i}.db`);
    const text = csv('Name,Price,Cost,Stock,Barcode,SKU', 'Filler,10,,,,', ...c.rows);
    const refused = 3 + (c.kept?.length ?? 0);
    const options = { hasSku: c.hasSku ?? false, updateExisting: true, setStock: c.stock ?? false };

    // As the dialog shows it: the products read once for the file, then planned.
    const plan = planProductImport(parseProductCsv(text), await existingProducts(engine), options);
    const line = plan!.lines.find((l) => l.line === refused)!;
    expect(['problem', 'duplicate']).toContain(line.action);
    expect(line.note).toBe(line.action === 'duplicate' ? `Same product as line 3, skipped` : capitalFirst(c.reason));
    expect(plan!.problems.map((p) => [p.line, p.reason])).toEqual([[refused, c.reason]]);

    const before = await docsById(engine);
    const { result } = (await service.inventory.import(form(text, { stock: c.stock }), options.hasSku)) as { result: ImportResult };
    // The import refuses exactly the rows the preview marked, and does everything else it showed.
    expect(result.issues.map((p) => [p.line, p.reason])).toEqual([[refused, c.reason]]);
    expect(result).toMatchObject({ created: plan!.creates.length, updated: plan!.updates.length, skipped: plan!.leftAlone.length });

    // In the store: the good rows landed, and nothing of the refused one.
    const after = await docsById(engine);
    const added = [...after.keys()].filter((id) => !before.has(id)).map((id) => JSON.parse(after.get(id)!).name as string);
    const changed = [...before.keys()].filter((id) => before.get(id) !== after.get(id)).map((id) => JSON.parse(after.get(id)!).name as string);
    expect([...added, ...changed].sort()).toEqual(['Filler', ...(c.kept ?? [])].sort());
  });

  it('keeps the first of two rows that find one product, and names it', async () => {
    const { engine, service } = await shop('import-truth-twice.db');
    const text = csv('Name,Price,Barcode', 'Coca-Cola,350,5001', 'Sprite,150,', 'cola,300,');
    const { plan } = await previewProductImport(engine, text);
    expect(plan!.lines.map((l) => [l.line, l.action, l.note])).toEqual([
      [2, 'update', 'Price ₦200 to ₦350'],
      [3, 'create', ''],
      [4, 'duplicate', 'Same product as line 2, skipped'],
    ]);
    const { result } = (await service.inventory.import(form(text), false)) as { result: ImportResult };
    expect(result).toMatchObject({ created: 1, updated: 1, failed: 1 });
    const cola = (await existingProducts(engine)).find((p) => p.sku === 'COLA');
    expect(cola).toMatchObject({ name: 'Cola', price: 350 });
  });
});
