// A text file the person picked (a spreadsheet saved as CSV or as "Unicode text") turned from its
// bytes into text once, in the encoding it was written in. Read as UTF-8 whatever it was, a plain
// spreadsheet CSV lost its "é" to a replacement character without a word, and a "Unicode text"
// file gave a header nobody could match. A file that is none of the encodings below is refused, and
// one that is UTF-8 but for some lines keeps a replacement character only in those lines, which the
// import refuses, so no replacement character ever reaches a product.

export type TextEncodingName = 'UTF-8' | 'UTF-16LE' | 'UTF-16BE' | 'Windows-1252';

export type DecodedText =
  // `mixed`: UTF-8 but for some lines that are not (a line pasted in from a file saved another way).
  // Those lines keep a replacement character where each unreadable letter was, for the reader to
  // refuse them; nothing else of the file is touched.
  | { ok: true; text: string; encoding: TextEncodingName; mixed?: true }
  | { ok: false; problem: string };

export const NOT_TEXT =
  'This file is not text that Vorna can read. In your spreadsheet choose Save As, then CSV, and import that file.';

// The 32 places where Windows-1252 differs from Latin-1; the five left at 0 are bytes the encoding
// does not define, so a file holding one is not Windows-1252 text.
const CP1252_HIGH = [
  0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
  0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
];

function windows1252(bytes: Uint8Array): string | null {
  const parts: string[] = [];
  const chunk = new Uint16Array(8192);
  for (let start = 0; start < bytes.length; start += chunk.length) {
    const end = Math.min(bytes.length, start + chunk.length);
    for (let i = start; i < end; i++) {
      const b = bytes[i];
      const code = b >= 0x80 && b < 0xa0 ? CP1252_HIGH[b - 0x80] : b;
      if (code === 0) return null;
      chunk[i - start] = code;
    }
    parts.push(String.fromCharCode(...chunk.subarray(0, end - start)));
  }
  return parts.join('');
}

function strict(label: string, bytes: Uint8Array): string | null {
  try {
    // The mark has been looked at already; a second one would be part of the text.
    return new TextDecoder(label, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

// Whether a file that is not UTF-8 as a whole is UTF-8 line by line but for some lines: some line
// holds letters beyond ASCII that read as UTF-8, and some other line does not read. A file written
// whole in Windows-1252 has no line of the first kind, so reading it that way stays right.
function mixedUtf8(bytes: Uint8Array): boolean {
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  let good = false;
  let bad = false;
  for (let start = 0; start < bytes.length && !(good && bad); ) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    const line = bytes.subarray(start, end);
    if (line.some((b) => b >= 0x80)) {
      try {
        decoder.decode(line);
        good = true;
      } catch {
        bad = true;
      }
    }
    start = end + 1;
  }
  return good && bad;
}

const startsWith = (bytes: Uint8Array, ...mark: number[]) => mark.every((b, i) => bytes[i] === b);

export function decodeText(input: Uint8Array | ArrayBuffer): DecodedText {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  let text: string | null;
  let encoding: TextEncodingName;
  let mixed = false;
  if (startsWith(bytes, 0xef, 0xbb, 0xbf)) {
    encoding = 'UTF-8';
    text = strict('utf-8', bytes.subarray(3));
    if (text === null && mixedUtf8(bytes.subarray(3))) {
      mixed = true;
      text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes.subarray(3));
    }
  } else if (startsWith(bytes, 0xff, 0xfe)) {
    encoding = 'UTF-16LE';
    text = strict('utf-16le', bytes.subarray(2));
  } else if (startsWith(bytes, 0xfe, 0xff)) {
    encoding = 'UTF-16BE';
    text = strict('utf-16be', bytes.subarray(2));
  } else {
    text = strict('utf-8', bytes);
    encoding = 'UTF-8';
    if (text === null && mixedUtf8(bytes)) {
      // Read whole as Windows-1252 such a file turns every UTF-8 letter of it into two others.
      mixed = true;
      text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
    } else if (text === null) {
      text = windows1252(bytes);
      encoding = 'Windows-1252';
    }
  }
  // A NUL is never in a spreadsheet's text: it is a binary file (a workbook renamed ".csv"), or
  // UTF-16 saved without its mark, which reads as valid but meaningless UTF-8.
  if (text === null || text.includes('\u0000')) return { ok: false, problem: NOT_TEXT };
  return mixed ? { ok: true, text, encoding, mixed: true } : { ok: true, text, encoding };
}

export interface TextFile {
  arrayBuffer(): Promise<ArrayBuffer>;
}

export async function readTextFile(file: TextFile): Promise<DecodedText> {
  return decodeText(await file.arrayBuffer());
}

// The file as UTF-8 with a byte order mark, for anything that reads it again (the cloud's import)
// and may know no other encoding.
export function utf8File(text: string, name: string, type = 'text/csv'): File {
  return new File(['\uFEFF', text], name, { type });
}
