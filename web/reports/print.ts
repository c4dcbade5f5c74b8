// Printed shift and end-of-day pages. Inside the desktop program the page prints itself through the
// window's print operation, with a print-only sheet that shows nothing but the report; a plain
// browser prints a hidden frame instead.
import { isInsideShell } from '../data/native';
import { PRINT_STYLE, printHtml } from '../data/reports';
import { printPage } from '../shell/native';

const HOLDER = 'vorna-report-print';

// The report's own sheet, kept to the holder so the application's page is never restyled.
export function scopedPrintStyle(id: string = HOLDER): string {
  const rules = PRINT_STYLE.split('\n').map((line) => {
    if (line.startsWith('@page')) return line;
    const at = line.indexOf('{');
    const selectors = line
      .slice(0, at)
      .split(',')
      .map((sel) => (sel.trim() === 'body' ? `#${id}` : `#${id} ${sel.trim()}`))
      .join(', ');
    return `${selectors} ${line.slice(at)}`;
  });
  return `@media print {
  html, body { background: #fff !important; }
  body > *:not(#${id}) { display: none !important; }
  #${id} { display: block !important; }
  ${rules.join('\n  ')}
}
@media screen { #${id} { display: none; } }`;
}

export async function printReport(title: string, body: string): Promise<boolean> {
  if (!isInsideShell()) return printHtml(title, body);
  try {
    document.getElementById(HOLDER)?.remove();
    const holder = document.createElement('div');
    holder.id = HOLDER;
    holder.setAttribute('aria-hidden', 'true');
    const style = document.createElement('style');
    style.textContent = scopedPrintStyle();
    holder.appendChild(style);
    const content = document.createElement('div');
    // Every text from data in the body was escaped when the page was built.
    content.innerHTML = body;
    holder.appendChild(content);
    document.body.appendChild(holder);
    const old = document.title;
    document.title = title.replace(/[<&]/g, '');
    setTimeout(() => holder.remove(), 60_000);
    try {
      // The window answers as soon as its print dialog is on its way; a call that has not answered
      // within five seconds never reached a printer, and the person is told so.
      return await Promise.race([
        printPage().then(
          () => true,
          () => false,
        ),
        new Promise<boolean>((resolve) => setTimeout(() => resolve(false), 5000)),
      ]);
    } finally {
      setTimeout(() => {
        document.title = old;
      }, 1500);
    }
  } catch {
    return false;
  }
}
