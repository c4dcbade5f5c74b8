// The one CSV writer and the one CSV reader. Every file the program writes goes through the writer,
// so that no cell a shopper or a product name controls can run as a spreadsheet formula.

export type CsvCell = string | number | boolean | null | undefined;

export interface CsvOptions {
  // A byte order mark lets spreadsheet programs recognise UTF-8 (naira signs, accented names).
  bom?: boolean;
}

const BOM = '\uFEFF';

// A sign followed only by these is a signed number or a telephone number, never a formula.
const SIGNED_NUMBER = /^[+-][0-9 ().-]*$/;

export function guardFormula(text: string): string {
  const first = text.charAt(0);
  if (first === '=' || first === '@' || first === '\t' || first === '\r') return `'${text}`;
  if ((first === '+' || first === '-') && !SIGNED_NUMBER.test(text)) return `'${text}`;
  // A text that already looks guarded gets one more apostrophe, so reading it back (below) gives
  // the text itself and not a shorter one.
  if (first === "'" && guardFormula(text.slice(1)) !== text.slice(1)) return `'${text}`;
  return text;
}

// A cell of a file this program wrote, with the guard's apostrophe taken off again: exporting
// products and importing the file gives back the names and codes as they were. Only an apostrophe
// the guard would have put there goes; "'Ello" stays as it is.
export function unguardFormula(text: string): string {
  if (text.charAt(0) !== "'") return text;
  const rest = text.slice(1);
  return guardFormula(rest) === text ? rest : text;
}

// Decimal text without an exponent: 1e21 is written out in full, 1e-7 as 0.0000001.
function decimalText(n: number): string {
  const s = String(n);
  const m = /^(-?)(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const [, sign, int, frac = '', expText] = m;
  const exp = Number(expText);
  const digits = int + frac;
  const point = int.length + exp;
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

export function cellText(cell: unknown): string {
  if (cell === null || cell === undefined) return '';
  if (typeof cell === 'number') return Number.isFinite(cell) ? decimalText(cell) : '';
  if (typeof cell === 'boolean') return cell ? 'true' : 'false';
  return guardFormula(String(cell));
}

function quoted(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function writeCsv(header: readonly CsvCell[], rows: readonly (readonly CsvCell[])[], options: CsvOptions = {}): string {
  const line = (cells: readonly CsvCell[]) => cells.map((c) => quoted(cellText(c))).join(',');
  const body = [header, ...rows].map(line).join('\r\n') + '\r\n';
  return options.bom === false ? body : BOM + body;
}

// A CSV file from elsewhere (the cloud's exports) written again through the writer, so that no cell
// of it can run as a formula once saved here; blank lines go.
export function rewrittenCsv(text: string): string {
  const [header = [], ...rows] = readCsv(text).filter((r) => r.some((c) => c !== ''));
  return writeCsv(header, rows);
}

export function readCsv(input: string): string[][] {
  return readCsvChecked(input).rows;
}

// What ends a field outside quotes: the comma, the tab of a spreadsheet's "Unicode text", or the
// semicolon of a "CSV" saved where the comma is the decimal mark.
export type CsvSeparator = ',' | '\t' | ';';

export interface CsvReadOptions {
  separator?: CsvSeparator;
  // Stop after this many rows (the header alone, to see how a file names its columns).
  rows?: number;
}

export interface CsvRead {
  rows: string[][];
  // A quote that opened a cell and never closed: everything after it was read into that one cell.
  // `row` is the index in `rows` of the row it opened in, `line` the line of the text where it opened.
  unclosed: { row: number; line: number } | null;
}

export function readCsvChecked(input: string, options: CsvReadOptions = {}): CsvRead {
  const separator = options.separator ?? ',';
  const limit = options.rows ?? Infinity;
  const text = input.startsWith(BOM) ? input.slice(1) : input;
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let fieldQuoted = false;
  let inQuotes = false;
  let content = false;
  let line = 1;
  let openedOn = 0;

  const endField = () => {
    row.push(field);
    field = '';
    fieldQuoted = false;
  };
  // Empty lines vanish; a line of one empty quoted field ("") is a row.
  const endRow = () => {
    endField();
    if (content || row.length > 1 || row[0] !== '') rows.push(row);
    row = [];
    content = false;
  };

  for (let i = 0; i < text.length && rows.length < limit; i++) {
    const c = text[i];
    if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line++;
    if (inQuotes) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          inQuotes = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c === '"' && field === '' && !fieldQuoted) {
      inQuotes = true;
      fieldQuoted = true;
      content = true;
      openedOn = line;
    } else if (c === separator) {
      endField();
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') {
        i++;
        line++;
      }
      endRow();
    } else {
      field += c;
      content = true;
    }
  }
  if (rows.length >= limit) return { rows, unclosed: null };
  const unclosed = inQuotes ? { row: rows.length, line: openedOn } : null;
  endRow();
  return { rows, unclosed };
}
