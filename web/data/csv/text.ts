// A text file the person picked (a spreadsheet saved as CSV or as "Unicode text") turned from its
// bytes into text once, in the encoding it was written in. Read as UTF-8 whatever it was, a plain
// spreadsheet CSV lost its "é" to a replacement character without a word, and a "Unicode text"
// file gave a header nobody could match. A file that is none of the encodings below is refused, so
// no replacement character ever reaches a product.

export type TextEncodingName = 'UTF-8' | 'UTF-16LE' | 'UTF-16BE' | 'Windows-1252';

export type DecodedText = { ok: true; text: string; encoding: TextEncodingName } | { ok: false; problem: string };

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

const startsWith = (bytes: Uint8Array, ...mark: number[]) => mark.every((b, i) => bytes[i] === b);

export function decodeText(input: Uint8Array | ArrayBuffer): DecodedText {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  let text: string | null;
  let encoding: TextEncodingName;
  if (startsWith(bytes, 0xef, 0xbb, 0xbf)) {
    encoding = 'UTF-8';
    text = strict('utf-8', bytes.subarray(3));
  } else if (startsWith(bytes, 0xff, 0xfe)) {
    encoding = 'UTF-16LE';
    text = strict('utf-16le', bytes.subarray(2));
  } else if (startsWith(bytes, 0xfe, 0xff)) {
    encoding = 'UTF-16BE';
    text = strict('utf-16be', bytes.subarray(2));
  } else {
    text = strict('utf-8', bytes);
    encoding = 'UTF-8';
    if (text === null) {
      text = windows1252(bytes);
      encoding = 'Windows-1252';
    }
  }
  // A NUL is never in a spreadsheet's text: it is a binary file (a workbook renamed ".csv"), or
  // UTF-16 saved without its mark, which reads as valid but meaningless UTF-8.
  if (text === null || text.includes('\u0000')) return { ok: false, problem: NOT_TEXT };
  return { ok: true, text, encoding };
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
