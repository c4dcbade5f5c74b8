// Printing a drawn receipt. Inside the desktop program the page prints itself with a print-only
// style sheet that hides everything but the receipt; a plain browser prints a hidden frame instead.
import latin400 from '@fontsource/manrope/files/manrope-latin-400-normal.woff2?url';
import latin500 from '@fontsource/manrope/files/manrope-latin-500-normal.woff2?url';
import latin600 from '@fontsource/manrope/files/manrope-latin-600-normal.woff2?url';
import ext400 from '@fontsource/manrope/files/manrope-latin-ext-400-normal.woff2?url';
import ext500 from '@fontsource/manrope/files/manrope-latin-ext-500-normal.woff2?url';
import ext600 from '@fontsource/manrope/files/manrope-latin-ext-600-normal.woff2?url';
import naira400 from '@fontsource/inter/files/inter-latin-ext-400-normal.woff2?url';
import naira500 from '@fontsource/inter/files/inter-latin-ext-500-normal.woff2?url';
import naira600 from '@fontsource/inter/files/inter-latin-ext-600-normal.woff2?url';
import { isInsideShell } from '../../../../data/native';
import { printPage } from '../../../native';

export const PRINT_ID = 'vorna-print';

// The faces the screen draws a receipt in, under names of the print sheet's own. The copy to print
// is hidden on screen, so nothing would load a face for it before the print is laid out; these are
// loaded before printing, and the paper cannot fall back to another face meanwhile.
export const PRINT_FACE = 'Vorna Receipt';
export const PRINT_NAIRA_FACE = 'Vorna Receipt Naira';
const LATIN = 'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';
const LATIN_EXT = 'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+2113,U+2C60-2C7F,U+A720-A7FF';
const FACES: ReadonlyArray<{ family: string; weight: number; url: string; range: string }> = [
  { family: PRINT_FACE, weight: 400, url: latin400, range: LATIN },
  { family: PRINT_FACE, weight: 500, url: latin500, range: LATIN },
  { family: PRINT_FACE, weight: 600, url: latin600, range: LATIN },
  { family: PRINT_FACE, weight: 400, url: ext400, range: LATIN_EXT },
  { family: PRINT_FACE, weight: 500, url: ext500, range: LATIN_EXT },
  { family: PRINT_FACE, weight: 600, url: ext600, range: LATIN_EXT },
  { family: PRINT_NAIRA_FACE, weight: 400, url: naira400, range: 'U+20A6' },
  { family: PRINT_NAIRA_FACE, weight: 500, url: naira500, range: 'U+20A6' },
  { family: PRINT_NAIRA_FACE, weight: 600, url: naira600, range: 'U+20A6' },
];

// Whole addresses: the sheet is also written into a frame of its own, whose document has no base of
// the program's, and the desktop window serves the program under its own scheme.
export function printFacesCss(base: string): string {
  return FACES.map(
    (f) =>
      `@font-face { font-family: '${f.family}'; font-style: normal; font-weight: ${f.weight}; font-display: block; src: url("${new URL(f.url, base).href}") format('woff2'); unicode-range: ${f.range}; }`,
  ).join('\n');
}

const FACES_ID = 'vorna-print-faces';

// The page keeps the print faces from the first receipt it draws, so a print finds them declared.
export function stockPrintFaces(doc: Document = document): void {
  if (doc.getElementById(FACES_ID)) return;
  const style = doc.createElement('style');
  style.id = FACES_ID;
  style.textContent = printFacesCss(doc.baseURI);
  doc.head.appendChild(style);
}

export function printCss(paper: '58' | '80'): string {
  const width = paper === '58' ? '48mm' : '72mm';
  const sans = `#${PRINT_ID} .vorna-receipt[data-font="sans"]`;
  return `@media print {
  @page { margin: 4mm; }
  html, body { background: #fff !important; }
  body > *:not(#${PRINT_ID}) { display: none !important; }
  #${PRINT_ID} { display: block !important; position: static !important; width: ${width}; margin: 0; }
  #${PRINT_ID} .vorna-receipt { width: ${width} !important; max-width: ${width} !important; box-shadow: none !important; border: 0 !important; padding: 0 !important; }
  ${sans}, ${sans} * { font-family: '${PRINT_NAIRA_FACE}', '${PRINT_FACE}', var(--font-sans) !important; }
}
@media screen { #${PRINT_ID} { display: none; } }`;
}

type FontSet = { ready: Promise<unknown>; load(font: string, text?: string): Promise<unknown> };

// The faces are declared with `font-display: block`: for their first 3 s a face still loading draws
// its text invisible, so a print asked for sooner would come out blank. A busy computer can take
// over a second to load them, so the wait lasts that long; loaded faces end it at once.
function waitForAssets(doc: Document, root: ParentNode, limitMs = 3000): Promise<void> {
  const set = (doc as Document & { fonts?: FontSet }).fonts;
  const faces = set ? FACES.map((f) => set.load(`${f.weight} 12px '${f.family}'`, f.range === 'U+20A6' ? '\u20a6' : f.range === LATIN ? 'A' : '\u0100').catch(() => undefined)) : [];
  const fonts = Promise.all([...faces, set?.ready]);
  const images = [...root.querySelectorAll('img')].map((img) =>
    img.complete ? Promise.resolve() : new Promise<void>((r) => {
      img.addEventListener('load', () => r(), { once: true });
      img.addEventListener('error', () => r(), { once: true });
    }),
  );
  return Promise.race([Promise.all([fonts, ...images]).then(() => undefined), new Promise<void>((r) => setTimeout(r, limitMs))]);
}

// Gives true once the print dialog was asked for, false when printing could not start.
export async function printReceipt(element: HTMLElement | null, title: string, paper: '58' | '80' = '80'): Promise<boolean> {
  if (!element) return false;
  if (isInsideShell()) return printInPage(element, title, paper);
  return printInFrame(element, title, paper);
}

async function printInPage(element: HTMLElement, title: string, paper: '58' | '80'): Promise<boolean> {
  document.getElementById(PRINT_ID)?.remove();
  const holder = document.createElement('div');
  holder.id = PRINT_ID;
  holder.setAttribute('aria-hidden', 'true');
  const style = document.createElement('style');
  style.textContent = printCss(paper);
  holder.appendChild(style);
  holder.appendChild(element.cloneNode(true));
  document.body.appendChild(holder);
  stockPrintFaces(document);
  await waitForAssets(document, holder);
  const old = document.title;
  document.title = title;
  try {
    await printPage();
    return true;
  } catch {
    return false;
  } finally {
    setTimeout(() => {
      document.title = old;
    }, 1500);
  }
}

function printInFrame(element: HTMLElement, title: string, paper: '58' | '80'): Promise<boolean> {
  return new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.style.cssText = 'position:fixed;width:0;height:0;border:0;right:0;bottom:0;';
    const styles = [...document.querySelectorAll('style, link[rel="stylesheet"]')].map((n) => n.outerHTML).join('');
    const safeTitle = title.replace(/[<&]/g, '');
    let settled = false;
    const done = (ok: boolean) => {
      if (settled) return;
      settled = true;
      resolve(ok);
    };
    const limit = setTimeout(() => done(false), 5000);
    frame.onload = async () => {
      const win = frame.contentWindow;
      if (!win || !frame.contentDocument) return done(false);
      await waitForAssets(frame.contentDocument, frame.contentDocument);
      clearTimeout(limit);
      try {
        win.focus();
        win.print();
        done(true);
      } catch {
        done(false);
      }
    };
    frame.srcdoc = `<!doctype html><html><head><meta charset="utf-8"><title>${safeTitle}</title>${styles}<style>${printFacesCss(document.baseURI)}\n${printCss(paper)} #${PRINT_ID}{display:block}</style></head><body><div id="${PRINT_ID}">${element.outerHTML}</div></body></html>`;
    document.body.appendChild(frame);
    setTimeout(() => frame.remove(), 60_000);
  });
}
