// Text people type (names, notes, reasons) may hold right-to-left letters or invisible direction
// controls. A right-to-left override in a product name would turn the rest of its line round, the
// price after it included, on screen, on a receipt and on a printed report. Such text is set apart
// as a unit of its own (an isolate), so it reads as itself and leaves the text around it alone.

const FSI = '\u2068';
const PDI = '\u2069';
const PDF = '\u202c';

// Embeddings and overrides (LRE, RLE, LRO, RLO), closed by PDF.
const isEmbedding = (c: string) => c >= '\u202a' && c <= '\u202e' && c !== PDF;
// Isolates (LRI, RLI, FSI), closed by PDI.
const isIsolate = (c: string) => c >= '\u2066' && c <= '\u2068';

// Explicit direction controls, the marks, and the right-to-left scripts (Hebrew, Arabic, Syriac,
// Thaana, N'Ko and their neighbours, their presentation forms, and the historic ones beyond the BMP).
const NEEDS_ISOLATION = /[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe]|\ud802[\udc00-\udfff]|\ud803[\udc00-\udfff]|\ud83a[\udc00-\udfff]|\ud83b[\udc00-\udeff]/;
const EXPLICIT = /[\u202a-\u202e\u2066-\u2069]/;

// The text with every control that opens nothing or is never closed taken out, so that whatever
// it opens, it also closes. A close matches the nearest open of its own kind, as the display rules
// have it; a PDI also ends the embeddings opened inside its isolate.
export function balanceDirection(text: string): string {
  const chars = [...text];
  const keep = chars.map(() => true);
  const open: Array<{ at: number; isolate: boolean }> = [];
  chars.forEach((c, i) => {
    if (isEmbedding(c) || isIsolate(c)) {
      open.push({ at: i, isolate: isIsolate(c) });
    } else if (c === PDF) {
      const top = open[open.length - 1];
      if (top && !top.isolate) open.pop();
      else keep[i] = false;
    } else if (c === PDI) {
      const at = open.map((o) => o.isolate).lastIndexOf(true);
      if (at < 0) {
        keep[i] = false;
        return;
      }
      // Embeddings left open inside the isolate end with it.
      open.length = at;
    }
  });
  for (const o of open) keep[o.at] = false;
  return chars.filter((_, i) => keep[i]).join('');
}

// Whether the whole text is one isolate that closes at its end.
function isOneIsolate(text: string): boolean {
  if (!isIsolate(text[0] ?? '') || !text.endsWith(PDI)) return false;
  return balanceDirection(text) === text && balanceDirection(text.slice(1, -1)) === text.slice(1, -1);
}

// Someone's text, ready to be put among other words: unchanged when it is plain left-to-right
// text, else balanced and set apart between FSI and PDI.
export function isolate(text: string | null | undefined): string {
  const t = text ?? '';
  if (!NEEDS_ISOLATION.test(t) || isOneIsolate(t)) return t;
  return `${FSI}${balanceDirection(t)}${PDI}`;
}

// Whether the text holds a direction control that could reach past it.
export function hasDirectionControls(text: string): boolean {
  return EXPLICIT.test(text) && balanceDirection(text) !== text;
}
