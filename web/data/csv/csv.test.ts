import { describe, expect, it } from 'vitest';
import { cellText, readCsv, readCsvChecked, rewrittenCsv, unguardFormula, writeCsv } from './csv';
import { customersFromPages, exportFileName } from './exports';

describe('writeCsv cells', () => {
  it.each<[string, unknown, string]>([
    ['a formula', '=1+2', "'=1+2"],
    ['an at sign', '@SUM(A1)', "'@SUM(A1)"],
    ['a leading tab', '\tx', "'\tx"],
    ['a plus formula', '+cmd|x', "'+cmd|x"],
    ['a minus sign and letters', '-abc', "'-abc"],
    ['a negative amount as text', '-1200.50', '-1200.50'],
    ['a phone number', '+234 803 (555) 12-34', '+234 803 (555) 12-34'],
    ['plain text', 'Rice 5kg', 'Rice 5kg'],
    ['a number', 1200.5, '1200.5'],
    ['a negative number', -3, '-3'],
    ['a huge number', 1e21, '1000000000000000000000'],
    ['a tiny number', 1.5e-7, '0.00000015'],
    ['not a number', NaN, ''],
    ['infinity', Infinity, ''],
    ['a boolean', false, 'false'],
    ['null', null, ''],
    ['absent', undefined, ''],
  ])('%s', (_, cell, want) => {
    expect(cellText(cell)).toBe(want);
  });
});

describe('the guard taken off again', () => {
  // Written and read back, each text is itself again, including texts that only look guarded.
  it.each(['=HYPERLINK("x")', '@SUM', '-abc', '+cmd', '\tx', "'=x", "''@y", "'Ello", "'", "'-5", '-5', 'Rice', ''])('%j', (text) => {
    expect(unguardFormula(cellText(text))).toBe(text);
  });

  it('leaves an apostrophe the guard would not have written', () => {
    expect(["'Ello", "'+234 1", "'"].map(unguardFormula)).toEqual(["'Ello", "'+234 1", "'"]);
  });
});

describe('writeCsv', () => {
  it('quotes cells with commas, quotes and line breaks and ends every row with CR LF', () => {
    const text = writeCsv(['Name', 'Note'], [['say "hi", now', 'two\nlines'], ['=1+2', '\rx']]);
    expect(text).toBe('\uFEFFName,Note\r\n"say ""hi"", now","two\nlines"\r\n\'=1+2,"\'\rx"\r\n');
  });

  it('leaves out the byte order mark when asked', () => {
    expect(writeCsv(['a'], [], { bom: false })).toBe('a\r\n');
  });
});

describe('readCsv', () => {
  it.each<[string, string, string[][]]>([
    ['blank lines vanish', 'a,b\r\n\r\nc', [['a', 'b'], ['c']]],
    ['a lone byte order mark', '\uFEFF', []],
    ['an empty quoted field is a row', '""\n', [['']]],
    ['a lone comma is a row of two empty fields', ',\n', [['', '']]],
    ['quoted line breaks and commas', '"a,\r\nb",c\rd', [['a,\r\nb', 'c'], ['d']]],
    ['a quote inside an unquoted field', 'ab"c,d', [['ab"c', 'd']]],
    ['doubled quotes', '"say ""hi""",x', [['say "hi"', 'x']]],
    ['text after a closing quote', '"a"b,c', [['ab', 'c']]],
    ['a quote after an empty quoted part', '"""",""x', [['"', 'x']]],
    ['no final line break', 'a,b\nc,d', [['a', 'b'], ['c', 'd']]],
  ])('%s', (_, text, rows) => {
    expect(readCsv(text)).toEqual(rows);
  });

  it.each<[string, string, { row: number; line: number } | null]>([
    ['every quote closed', 'a,"b\r\nc"\r\nd,e\r\n', null],
    ['a quote that never closes', 'name,price\r\nok,1\r\n"broken,2\r\nlost,3\r\n', { row: 2, line: 3 }],
    ['after a cell that spans lines', 'h\r\n"x\r\ny"\r\nz\r\n"w\nv', { row: 3, line: 5 }],
    ['in the middle of a row', 'a,b\nc,"d\n', { row: 1, line: 2 }],
    ['a quote inside an unquoted field is text', 'a,b"c\nd', null],
  ])('says where %s', (_, text, unclosed) => {
    expect(readCsvChecked(text).unclosed).toEqual(unclosed);
  });

  it('reads back what the writer wrote', () => {
    const rows = [['=1+2', 'a "b", c', 'line\r\nbreak', ''], ['-x', '+234 1', '@', 'ünïcødé ₦']];
    expect(readCsv(writeCsv(['h1', 'h2', 'h3', 'h4'], rows))).toEqual([
      ['h1', 'h2', 'h3', 'h4'],
      ["'=1+2", 'a "b", c', 'line\r\nbreak', ''],
      ["'-x", '+234 1', "'@", 'ünïcødé ₦'],
    ]);
  });
});

describe('exportFileName', () => {
  const at = Date.parse('2026-02-03T23:30:00Z');
  it.each<[Parameters<typeof exportFileName>[0], { from: string; to: string } | null, string]>([
    ['sales', null, 'vorna-sales-2026-02-03.csv'],
    ['sales', { from: '2026-01-01', to: '2026-01-31' }, 'vorna-sales-2026-01-01-to-2026-01-31.csv'],
    ['inventory', { from: '2026-01-01', to: '2026-01-31' }, 'vorna-inventory-2026-02-03.csv'],
    ['customers', null, 'vorna-customers-2026-02-03.csv'],
  ])('%s %j', (kind, range, name) => {
    expect(exportFileName(kind, range, at)).toBe(name);
  });
});

describe('customers read from the cloud', () => {
  it.each([
    [450, [1, 2, 3]],
    [400, [1, 2, 3]],
    [0, [1]],
  ])('%i customers are read in pages of 200: pages %j', async (count, pages) => {
    const asked: number[] = [];
    const all = await customersFromPages(async ({ page_size, page_number }) => {
      asked.push(page_number);
      const from = (page_number - 1) * page_size;
      const customers = Array.from({ length: Math.max(0, Math.min(page_size, count - from)) }, (_, i) => ({ id: `c${from + i}`, name: `C ${from + i}` }));
      return { total_customers: count, customers };
    });
    expect(asked).toEqual(pages);
    expect(all.map((c) => c.id)).toEqual(Array.from({ length: count }, (_, i) => `c${i}`));
  });
});

describe('a CSV file from the cloud saved here', () => {
  it('goes through the writer: formulas guarded, blank lines gone, CRLF and a byte order mark', () => {
    expect(rewrittenCsv('Name,Note\n=HYPERLINK("x"),ok\n\n"a,b",-2\n')).toBe('\uFEFFName,Note\r\n"\'=HYPERLINK(""x"")",ok\r\n"a,b",-2\r\n');
  });
});
