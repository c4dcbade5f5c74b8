// A shopkeeper who asks the system for less motion gets no endless animation anywhere: every rule
// that animates without end has an answer under prefers-reduced-motion. An endless animation also
// keeps the page drawing frames while it stands idle on the counter.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const webRoot = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const SKIP = new Set(['node_modules', 'test', 'public']);

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.isDirectory()) return SKIP.has(e.name) || e.name.startsWith('dist') || e.name.startsWith('.') ? [] : cssFiles(path.join(dir, e.name));
    return e.name.endsWith('.css') ? [path.join(dir, e.name)] : [];
  });
}

interface Rule {
  selectors: string[];
  body: string;
  reducedMotion: boolean;
}

// Style rules with the media query they sit in; enough of CSS for the kit's own sheets.
function rulesOf(css: string, reducedMotion = false): Rule[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: Rule[] = [];
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('{', i);
    if (open < 0) break;
    const head = text.slice(i, open).trim();
    let depth = 1;
    let j = open + 1;
    while (j < text.length && depth > 0) {
      if (text[j] === '{') depth++;
      else if (text[j] === '}') depth--;
      j++;
    }
    const body = text.slice(open + 1, j - 1);
    if (head.startsWith('@media')) {
      rules.push(...rulesOf(body, reducedMotion || /prefers-reduced-motion:\s*reduce/.test(head)));
    } else if (!head.startsWith('@')) {
      rules.push({ selectors: head.split(',').map((s) => s.trim().replace(/\s+/g, ' ')), body, reducedMotion });
    }
    i = j;
  }
  return rules;
}

function endlessWithoutAnswer(css: string): string[] {
  const rules = rulesOf(css);
  const answered = new Set(rules.filter((r) => r.reducedMotion && /animation/.test(r.body)).flatMap((r) => r.selectors));
  return rules
    .filter((r) => !r.reducedMotion && /animation(-iteration-count)?\s*:[^;]*\binfinite\b/.test(r.body))
    .flatMap((r) => r.selectors.filter((s) => !answered.has(s)));
}

describe('motion for those who ask for less', () => {
  it('finds an endless animation left running, and takes one stopped or slowed under reduced motion', () => {
    const css = `
      .a { animation: spin 1s linear infinite; }
      .b, .c::after { animation: pulse 1s infinite; }
      @keyframes pulse { 50% { opacity: 0.4; } }
      .d { animation: fade 0.2s ease-out; }
      @media (prefers-reduced-motion: reduce) { .a { animation-duration: 2s; } .c::after { animation: none; } }
      @media (max-width: 600px) { .e { animation: x 1s infinite; } }`;
    expect(endlessWithoutAnswer(css)).toEqual(['.b', '.e']);
  });

  it('leaves no endless animation of the product running under reduced motion', () => {
    const files = cssFiles(webRoot);
    expect(files.length).toBeGreaterThan(20);
    const left = files.flatMap((f) => endlessWithoutAnswer(readFileSync(f, 'utf8')).map((s) => `${path.relative(webRoot, f)}: ${s}`));
    expect(left).toEqual([]);
  });
});
