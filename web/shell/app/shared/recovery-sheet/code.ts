// The recovery code as the owner sees it: its groups, the two groups asked back, the saved file
// and the printed page.

export function codeGroups(code: string): string[] {
  return (code ?? '')
    .trim()
    .toUpperCase()
    .split(/[\s-]+/)
    .filter(Boolean);
}

const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth'];

// Zero-based index in, the word for it out.
export function ordinal(index: number): string {
  return ORDINALS[index] ?? `${index + 1}th`;
}

export const CODE_TOO_SHORT = 'The recovery code is too short to check.';

// Two different groups, in reading order.
export function pickCheckGroups(code: string, random: () => number = Math.random): [number, number] {
  const n = codeGroups(code).length;
  if (n < 2) throw new Error(CODE_TOO_SHORT);
  const first = Math.min(n - 1, Math.floor(random() * n));
  let second = Math.min(n - 1, Math.floor(random() * (n - 1)));
  if (second >= first) second += 1;
  return first < second ? [first, second] : [second, first];
}

const bare = (text: string) => (text ?? '').toUpperCase().replace(/[^0-9A-Z]/g, '');

export function checkGroups(code: string, picked: readonly [number, number], answers: readonly [string, string]): boolean {
  const groups = codeGroups(code);
  return picked.every((index, i) => {
    const want = groups[index];
    return want !== undefined && bare(answers[i]) === bare(want);
  });
}

// Four groups to a line, each but the last followed by "-".
export function codeLines(code: string): string[] {
  const groups = codeGroups(code);
  const lines: string[] = [];
  for (let i = 0; i < groups.length; i += 4) {
    const part = groups.slice(i, i + 4).map((g, j) => (i + j < groups.length - 1 ? `${g}-` : g));
    lines.push(part.join(''));
  }
  return lines;
}

export const RECOVERY_FILE_NAME = 'vorna-recovery-code.txt';

export function recoveryFileText(code: string, storeName: string | null | undefined): string {
  const store = storeName && storeName.trim() ? storeName : 'your store';
  return (
    `Vorna recovery code for ${store}\r\n\r\n${code}\r\n\r\n` +
    'Keep this safe. Anyone with this code can open your store.\r\n'
  );
}

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Day, month and year as digits, so every web view prints the same.
function printedDate(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(now.getDate())}/${two(now.getMonth() + 1)}/${now.getFullYear()}`;
}

export function printablePage(code: string, storeName: string | null | undefined, now: Date = new Date()): string {
  const store = escapeHtml(storeName && storeName.trim() ? storeName : 'your store');
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vorna recovery code</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;padding:2rem;max-width:36rem;margin:0 auto;color:#111}
.code{font-size:1.5rem;letter-spacing:.12em;word-spacing:.3em;padding:1rem;border:2px solid #000;border-radius:8px;font-family:ui-monospace,monospace;word-break:break-word}
</style></head><body>
<h1>Vorna recovery code</h1>
<p>Store: <strong>${store}</strong></p>
<p class="code">${escapeHtml(code)}</p>
<p>Keep this page somewhere safe, away from the computer. If the owner password is forgotten, this code opens the store again. Anyone who has it can do the same, so do not share it.</p>
<p>Printed ${escapeHtml(printedDate(now))}</p>
</body></html>`;
}
