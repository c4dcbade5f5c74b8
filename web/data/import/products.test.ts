import { describe, expect, it } from 'vitest';
import { readCsv } from '../csv';
import {
  BAD_NUMBER,
  BAD_PRICE,
  BELOW_ZERO,
  HEADER_OTHER_ENCODING,
  HEADER_QUOTE,
  LOST_CHARACTER,
  NO_COLUMNS_SEMICOLONS,
  NO_COLUMNS_TABS,
  OTHER_ENCODING,
  NUMBER_TOO_BIG,
  PRICE_PLACES,
  PRICE_TOO_BIG,
  UNCLOSED_QUOTE,
  FILE_EMPTY,
  importFileRefusal,
  importNumber,
  IMPORT_MAX_ROWS,
  importSummary,
  NO_COLUMNS,
  NO_NAME,
  parseProductCsv,
  planProductImport,
  problemRowsCsv,
  problemsFileName,
  TEMPLATE_CSV,
  type ExistingProduct,
} from './products';

const csv = (...lines: string[]) => lines.join('\r\n') + '\r\n';

function product(p: Partial<ExistingProduct> & { id: string; name: string }): ExistingProduct {
  const own = [p.sku, p.barcode].filter((c): c is string => !!c).map((c) => ({ key: c.toLowerCase(), variantSku: null, holder: p.name }));
  return {
    sku: '',
    barcode: '',
    price: 0,
    costPrice: 0,
    description: '',
    reorderPoint: 0,
    reorderQuantity: 0,
    unit: '',
    category: '',
    stock: 0,
    hasVariants: false,
    codes: own,
    ...p,
  };
}

describe('reading the columns', () => {
  it('refuses a header without a name or a price column, but still returns the header', () => {
    const p = parseProductCsv(csv('Product Name,Selling Price (NGN)', 'Rice,100'));
    expect(p.fatal).toBe(NO_COLUMNS);
    expect(p.header).toEqual(['Product Name', 'Selling Price (NGN)']);
    expect(p.rows).toEqual([]);
  });

  it('takes the accepted names in any case and spacing, the leftmost column winning', () => {
    const p = parseProductCsv(csv(' PRODUCT ,Notes,Price  (NGN),  cost   price ,Qty,Item,Group', 'Rice,x,1500,1200,4,ignored,Grains'));
    expect(p.fatal).toBeNull();
    expect(p.columns.map((c) => [c.field, c.header])).toEqual([
      ['name', 'PRODUCT'],
      ['price', 'Price  (NGN)'],
      ['costPrice', 'cost   price'],
      ['quantity', 'Qty'],
      ['category', 'Group'],
    ]);
    expect(p.ignoredColumns).toEqual(['Notes', 'Item']);
    expect(p.rows[0]).toMatchObject({ name: 'Rice', price: 1500, costPrice: 1200, quantity: 4, category: 'Grains' });
  });

  // A spreadsheet's "Unicode text" separates its columns with tabs and quotes a cell as a CSV does.
  it.each<[string, string, string | null, ',' | '\t' | ';', string[][]]>([
    ['tabs', 'Name\tPrice\tNotes\r\nCafé, large\t1500\t"a\tb"\r\n', null, '\t', [['Café, large', '1500', 'a\tb']]],
    ['tabs, with a comma in a header', 'Name\tPrice, NGN\tPrice\r\nRice\t1\t2\r\n', null, '\t', [['Rice', '1', '2']]],
    ['commas, with a tab inside a cell', 'Name,Price,Notes\r\nRice\tbag,100,a\tb\r\n', null, ',', [['Rice\tbag', '100', 'a\tb']]],
    ['tabs naming no price', 'Name\tCost\r\nRice\t100\r\n', NO_COLUMNS_TABS, '\t', []],
    ['commas naming no price', 'Name,Cost\tx\r\nRice,100\r\n', NO_COLUMNS, ',', []],
    // A spreadsheet's "CSV" where the comma is the decimal mark separates its columns with semicolons.
    ['semicolons', 'Name;Price;Notes\r\nCafé, large;1,50;"a;b"\r\n', null, ';', [['Café, large', '1,50', 'a;b']]],
    ['semicolons, with a comma in a header', 'Name;Price, NGN;Price\r\nRice;1;2\r\n', null, ';', [['Rice', '1', '2']]],
    ['commas, with a semicolon inside a cell', 'Name,Price,Notes\r\nRice;bag,100,a;b\r\n', null, ',', [['Rice;bag', '100', 'a;b']]],
    ['semicolons naming no price', 'Name;Cost\r\nRice;100\r\n', NO_COLUMNS_SEMICOLONS, ';', []],
  ])('reads columns separated by %s', (_, text, fatal, separator, cells) => {
    const p = parseProductCsv(text);
    expect([p.fatal, p.separator]).toEqual([fatal, separator]);
    expect(p.rows.map((r) => r.cells)).toEqual(cells);
  });

  it.each([
    ['nothing at all', ''],
    ['only a byte order mark', '\uFEFF'],
    ['only blank lines', '\r\n\r\n\n'],
  ])('calls a file with %s empty', (_, text) => {
    expect(parseProductCsv(text).fatal).toBe(FILE_EMPTY);
  });
});

describe('number cells', () => {
  it.each<[string, number | null]>([
    ['₦1,200.50', 1200.5],
    ['NGN 500', 500],
    ['ngn500', 500],
    [' 1 200 ', 1200],
    ['-5', -5],
    ['0', 0],
    ['.5', 0.5],
    ['1.2.3', null],
    ['12abc', null],
    ['NGN', null],
    ['1e3', null],
    ['Infinity', null],
    ['0x1A', null],
    ['1,2,3', null],
    ['0.001', null],
    ['', null],
  ])('%j reads as %j', (cell, want) => {
    expect(importNumber(cell)).toBe(want);
  });
});

describe('checking the rows', () => {
  // Line numbers count the rows the reader keeps: the blank line is not counted, and the quoted
  // description over two lines counts once.
  const file = csv(
    'Name,Price,Cost,Stock,Reorder point,Reorder qty,Description',
    'Rice,"₦1,200.50",1000,10,2.5,3,',
    '',
    ',100,,,,,',
    'Beans,-5,,,,,',
    'Garri,abc,,,,,',
    'Yam,300,,2.5,,,',
    'Oil,300,,-1,,,',
    'Salt,50,-3,,,,',
    'Sugar,50,,,-1,,',
    'Flour,0.001,,,,,',
    'Corn,1000000001,,,,,',
    'Millet,5,,1000001,,,',
    'Milk,400,,,,,"Full cream',
    'tin"',
    'Tea,200,,,,,',
    ',,,,,,',
  );
  const p = parseProductCsv(file);

  it('keeps the good rows with their line numbers and defaults', () => {
    expect(p.totalRows).toBe(13);
    expect(p.rows.map((r) => [r.line, r.name])).toEqual([
      [2, 'Rice'],
      [9, 'Sugar'],
      [13, 'Milk'],
      [14, 'Tea'],
    ]);
    // A reorder figure below zero means none: taken as 0.
    expect(p.rows[1]).toMatchObject({ reorderPoint: 0 });
    expect(p.rows[0]).toMatchObject({ price: 1200.5, costPrice: 1000, quantity: 10, reorderPoint: 2, reorderQuantity: 3 });
    expect(p.rows[0].given).toEqual(['name', 'price', 'costPrice', 'quantity', 'reorderPoint', 'reorderQuantity']);
    expect(p.rows[2]).toMatchObject({ description: 'Full cream\r\ntin', costPrice: 0, quantity: 0 });
  });

  it('gives every bad row its reason and line', () => {
    expect(p.issues.map((i) => [i.line, i.name, i.reason])).toEqual([
      [3, '', NO_NAME],
      [4, 'Beans', BAD_PRICE],
      [5, 'Garri', BAD_PRICE],
      [6, 'Yam', BAD_NUMBER],
      [7, 'Oil', BAD_NUMBER],
      [8, 'Salt', BELOW_ZERO],
      [10, 'Flour', PRICE_PLACES],
      [11, 'Corn', PRICE_TOO_BIG],
      [12, 'Millet', NUMBER_TOO_BIG],
    ]);
    expect(p.errors.slice(0, 2)).toEqual(['Line 3: no name, skipped.', 'Line 4 (Beans): the price is not a number, skipped.']);
    expect(p.issues[1].cells).toEqual(['Beans', '-5', '', '', '', '', '']);
  });

  it('refuses a row whose text lost a letter before the file came here, so no name keeps the mark', () => {
    const p = parseProductCsv(csv('Name,Price,Unit,Notes', 'Caf\uFFFD au lait,1500,cup,', 'Tea,500,\uFFFDcup,', 'Milk,300,,n\uFFFDte'));
    expect(p.issues.map((i) => [i.line, i.reason])).toEqual([
      [2, LOST_CHARACTER],
      [3, LOST_CHARACTER],
    ]);
    // A column no field takes is never stored.
    expect(p.rows.map((r) => r.name)).toEqual(['Milk']);
  });

  it('reads the figures of a semicolon file with the comma as their decimal point', () => {
    const p = parseProductCsv('Name;Price;Cost;Stock\r\nRice;1.200,50;900,5;1.200\r\nBeans;12,5;;3\r\nOil;1,200;;2\r\nSalt;2.5;;1,5\r\n');
    expect(p.rows.map((r) => [r.name, r.price, r.costPrice, r.quantity])).toEqual([
      ['Rice', 1200.5, 900.5, 1200],
      ['Beans', 12.5, 0, 3],
      // Three figures after a comma are a thousands group, as they would be in a comma file.
      ['Oil', 1200, 0, 2],
    ]);
    expect(p.issues.map((i) => [i.line, i.reason])).toEqual([[5, BAD_NUMBER]]);
  });

  it('refuses the lines of a file that are not UTF-8 like the rest, and a first row that is not', () => {
    const text = csv('Name,Price,Notes', 'Café mix,1500,', 'Caf\uFFFD mix,900,', 'Tea,500,n\uFFFD');
    const p = parseProductCsv(text, { mixed: true });
    expect(p.issues.map((i) => [i.line, i.name, i.reason])).toEqual([
      [3, 'Caf\uFFFD mix', OTHER_ENCODING],
      [4, 'Tea', OTHER_ENCODING],
    ]);
    expect(p.rows.map((r) => r.name)).toEqual(['Café mix']);
    expect(parseProductCsv(csv('Name,Pr\uFFFDce', 'Tea,500'), { mixed: true }).fatal).toBe(HEADER_OTHER_ENCODING);
  });

  it('reports a quote that never closes at its line, and reads nothing after it', () => {
    const lines = ['Name,Price', 'Rice,100', 'Beans,"200', ...Array.from({ length: 50 }, (_, i) => `Item ${i},${i + 1}`)];
    const broken = parseProductCsv(csv(...lines));
    expect(broken.rows.map((r) => r.name)).toEqual(['Rice']);
    expect(broken.totalRows).toBe(2);
    expect(broken.issues).toEqual([expect.objectContaining({ line: 3, name: 'Beans', reason: UNCLOSED_QUOTE })]);
    expect(broken.errors[0]).toBe(`Line 3 (Beans): ${UNCLOSED_QUOTE}, skipped.`);
    expect(parseProductCsv(csv('Name,"Price', 'Rice,100')).fatal).toBe(HEADER_QUOTE);
  });
});

describe('the plan', () => {
  const existing = [
    product({ id: 'p-rice', name: 'Rice', price: 1500, costPrice: 1200, category: 'grains', stock: 10, barcode: '111' }),
    product({ id: 'p-tee', name: 'Tee', price: 3000, stock: 8, hasVariants: true, sku: 'TEE' }),
    product({ id: 'p-oil', name: 'Oil', price: 900.5, description: 'Palm oil ', unit: 'bottle', sku: 'OIL-1' }),
  ];

  it('sorts rows into adds, updates, no change and problems', () => {
    const p = parseProductCsv(
      csv(
        'Name,Price,Cost price,Category,Stock,Barcode,Description',
        'rice ,1500,1300,Grains,25,,',
        'Oil,900.50,,,,,Palm oil',
        'Sugar,100,,,,,',
        'SUGAR,120,,,,,',
        'Cup,100,,,,201,',
        'Cup,100,,,,202,',
        'Bad,,,,,,',
        'Soap,50,,,,111,',
      ),
    );
    const plan = planProductImport(p, existing);
    expect(plan.lines.map((l) => [l.line, l.action, l.note])).toEqual([
      [2, 'update', 'Cost ₦1,200 to ₦1,300'],
      [3, 'same', 'Already up to date'],
      [4, 'create', ''],
      [5, 'duplicate', 'Same product as line 4, skipped'],
      [6, 'create', ''],
      [7, 'create', ''],
      [8, 'problem', 'The price is not a number'],
      // Rice again, found by its barcode where line 2 found it by name: the first row stands.
      [9, 'duplicate', 'Same product as line 2, skipped'],
    ]);
    expect(plan.updates).toHaveLength(1);
    expect(plan.updates[0]).toMatchObject({ id: 'p-rice', fields: { cost_price: 1300 }, stockDelta: null });
    expect(plan.problems.map((i) => [i.line, i.reason])).toEqual([
      [5, 'the same product as line 4'],
      [8, BAD_PRICE],
      [9, 'the same product as line 2'],
    ]);
  });

  it('compares money in whole kobo and writes the changes in order', () => {
    const p = parseProductCsv(
      csv('Name,Price,Cost,Description,Reorder point,Reorder quantity,Unit,Category,Barcode,SKU', 'Oil,1200.25,0.1,Red,4,6,litre,Kitchen,999,OIL-2'),
    );
    const plan = planProductImport(p, existing, { hasSku: true });
    // Found by name: the SKU of the file is a new code, not a way to find it.
    expect(plan.updates[0].changes).toEqual([
      'price ₦900.50 to ₦1,200.25',
      'cost ₦0 to ₦0.10',
      'description',
      'reorder point 0 to 4',
      'reorder quantity 0 to 6',
      'unit litre',
      'category Kitchen',
      'barcode',
      'code OIL-2',
    ]);
    expect(plan.updates[0].fields).toEqual({
      price: 1200.25,
      cost_price: 0.1,
      description: 'Red',
      reorder_point: 4,
      reorder_quantity: 6,
      unit_of_measure: 'litre',
      category: 'Kitchen',
      barcode_ref: '999',
      SKU: 'OIL-2',
    });
    const same = planProductImport(parseProductCsv(csv('Name,Price', 'Oil,900.500', 'Soap,900.5000001')), existing);
    expect(same.lines.map((l) => [l.action, l.note])).toEqual([['same', 'Already up to date'], ['problem', 'The price has more than two places after the point']]);
  });

  it('matches by SKU only when asked, then barcode, then name', () => {
    const p = parseProductCsv(csv('Name,Price,SKU,Barcode', 'Cooking oil,900.5,oil-1,', 'Long rice,1500,,111'));
    expect(planProductImport(p, existing, { hasSku: true }).lines.map((l) => l.action)).toEqual(['update', 'same']);
    expect(planProductImport(p, existing).lines.map((l) => l.action)).toEqual(['create', 'same']);
  });

  it('follows the options for products already here', () => {
    const p = parseProductCsv(csv('Name,Price,Stock', 'Rice,1500,12', 'Tee,3000,20', 'Oil,900.5,3'));
    const off = planProductImport(p, existing, { updateExisting: false, setStock: true });
    expect(off.lines.map((l) => [l.action, l.note])).toEqual([
      ['exists', 'Already in your products, left as it is'],
      ['exists', 'Already in your products, left as it is'],
      ['exists', 'Already in your products, left as it is'],
    ]);
    const stock = planProductImport(p, existing, { setStock: true });
    expect(stock.lines.map((l) => [l.action, l.note])).toEqual([
      ['update', 'Stock 10 to 12'],
      ['same', 'Stock not changed (this product has variants: restock a variant instead)'],
      ['update', 'Stock 0 to 3'],
    ]);
    expect(stock.updates.map((u) => u.stockDelta)).toEqual([2, 3]);
    expect(stock.leftAlone).toHaveLength(1);
    expect(planProductImport(p, existing).lines.map((l) => l.action)).toEqual(['same', 'same', 'same']);
  });

  it('plans a file of the most rows an import takes against 10,000 products, and refuses one row more', () => {
    const many = ['Name,Price,Stock'];
    for (let i = 0; i < IMPORT_MAX_ROWS; i++) many.push(`Item ${i},${100 + (i % 50)},${i % 7}`);
    const p = parseProductCsv(csv(...many));
    expect(p.rows).toHaveLength(50_000);
    const products = Array.from({ length: 10_000 }, (_, i) => product({ id: `p${i}`, name: `item ${i * 5}`, price: 100 + ((i * 5) % 50) }));
    const plan = planProductImport(p, products);
    expect(plan.creates).toHaveLength(40_000);
    expect(plan.leftAlone).toHaveLength(10_000);
    expect(plan.lines[49_999]).toMatchObject({ line: 50_001, action: 'create' });
    // Blank lines are no rows; one more real one is.
    expect(parseProductCsv(csv(...many, ',,', ' , , '))).toMatchObject({ fatal: null, totalRows: 50_000 });
    expect(parseProductCsv(csv(...many, 'One more,100,1'))).toMatchObject({
      fatal: 'This file has 50,001 rows. An import takes up to 50,000 rows: split it into smaller files and import them one after another.',
      rows: [],
      totalRows: 50_001,
    });
  });

  it.each([
    [20 * 1024 * 1024, null],
    [20 * 1024 * 1024 + 1, 'This file is 20.1 MB. An import takes files of up to 20 MB: split it into smaller files and import them one after another.'],
    [200 * 1024 * 1024, 'This file is 200 MB. An import takes files of up to 20 MB: split it into smaller files and import them one after another.'],
  ])('a file of %d bytes is refused before it is read: %s', (bytes, refusal) => {
    expect(importFileRefusal(bytes)).toBe(refusal);
  });
});

describe('texts and files', () => {
  const issue = (line: number, name: string, reason = BAD_PRICE) => ({ line, name, reason, cells: [] });

  it.each([
    [{ created: 3, updated: 0, skipped: 2, failed: 0, issues: [] }, 'Imported 3 products. 2 already existed and were left as they are.'],
    [{ created: 1, updated: 1, skipped: 1, failed: 0, issues: [] }, 'Imported 1 product. Updated 1 product. 1 already existed and was left as they are.'],
    [{ created: 0, updated: 0, skipped: 0, failed: 1, issues: [issue(4, '')] }, 'Imported 0 products. 1 row could not be read: Line 4: the price is not a number, skipped.'],
    [
      { created: 2, updated: 0, skipped: 0, failed: 4, issues: [issue(2, 'A'), issue(3, 'B'), issue(4, 'C'), issue(5, 'D')] },
      'Imported 2 products. 4 rows could not be read: Line 2 (A): the price is not a number, skipped. Line 3 (B): the price is not a number, skipped. Line 4 (C): the price is not a number, skipped. ...',
    ],
  ])('summary %#', (result, text) => {
    expect(importSummary(result)).toBe(text);
  });

  it('writes the problem rows to the width of the header, guarded against formulas', () => {
    const text = problemRowsCsv(
      ['Name', 'Price', 'Stock'],
      [
        { line: 2, name: '=cmd', reason: BAD_PRICE, cells: ['=cmd', 'x'] },
        { line: 3, name: 'Rice', reason: 'the same product as line 2', cells: ['Rice', '1,000', '4', 'extra'] },
      ],
    );
    expect(text.startsWith('\uFEFF')).toBe(true);
    expect(text).toBe('\uFEFFName,Price,Stock,Problem\r\n\'=cmd,x,,The price is not a number\r\nRice,"1,000",4,The same product as line 2\r\n');
    expect(readCsv(text)[2]).toEqual(['Rice', '1,000', '4', 'The same product as line 2']);
  });

  it('writes the template without a byte order mark, and it imports as two products', () => {
    expect(TEMPLATE_CSV).toBe(
      'Name,Category,Price,Cost Price,Quantity in Stock,Reorder Point,Unit of Measure,Barcode,SKU,Description\r\n' +
        'Bottled water 75cl,Drinks,200,150,48,12,bottle,,,Cold water\r\n' +
        'Bread (large),Bakery,1200,900,20,5,loaf,,,\r\n',
    );
    const p = parseProductCsv(TEMPLATE_CSV);
    expect(p.ignoredColumns).toEqual([]);
    expect(planProductImport(p, []).creates.map((r) => [r.name, r.price, r.quantity, r.unit])).toEqual([
      ['Bottled water 75cl', 200, 48, 'bottle'],
      ['Bread (large)', 1200, 20, 'loaf'],
    ]);
  });

  it('names the problem file by the UTC date', () => {
    expect(problemsFileName(new Date('2026-03-04T23:30:00-01:00'))).toBe('vorna-import-problems-2026-03-05.csv');
  });
});
