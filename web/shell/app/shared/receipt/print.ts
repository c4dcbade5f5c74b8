// Printing a drawn receipt. Inside the desktop program the page prints itself with a print-only
// style sheet that hides everything but the receipt; a plain browser prints a hidden frame instead.
import { isInsideShell } from '../../../../data/native';
import { printPage } from '../../../native';

export const PRINT_ID = 'vorna-print';

export function printCss(paper: '58' | '80'): string {
  const width = paper === '58' ? '48mm' : '72mm';
  return `@media print {
  @page { margin: 4mm; }
  html, body { background: #fff !important; }
  body > *:not(#${PRINT_ID}) { display: none !important; }
  #${PRINT_ID} { display: block !important; position: static !important; width: ${width}; margin: 0; }
  #${PRINT_ID} .vorna-receipt { width: ${width} !important; max-width: ${width} !important; box-shadow: none !important; border: 0 !important; padding: 0 !important; }
}
@media screen { #${PRINT_ID} { display: none; } }`;
}

function waitForAssets(doc: Document, root: ParentNode, limitMs = 1000): Promise<void> {
  const fonts = (doc as Document & { fonts?: { ready: Promise<unknown> } }).fonts?.ready ?? Promise.resolve();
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
    frame.srcdoc = `<!doctype html><html><head><meta charset="utf-8"><title>${safeTitle}</title>${styles}<style>${printCss(paper)} #${PRINT_ID}{display:block}</style></head><body><div id="${PRINT_ID}">${element.outerHTML}</div></body></html>`;
    document.body.appendChild(frame);
    setTimeout(() => frame.remove(), 60_000);
  });
}
