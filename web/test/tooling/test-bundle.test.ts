// The browser runs' test bundle is built again only when what it was built from changed: a small
// page is built, changed one way at a time, and built again or reused; a reused bundle must hold
// what the sources say now.
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildOnce } from '../e2e/support/build';

const root = mkdtempSync(path.join(tmpdir(), 'bundle-'));
const web = path.join(root, 'web');
const out = path.join(web, 'dist-e2e');
const stamp = path.join(root, 'stamp.json');
const nodeEnv = process.env.NODE_ENV;

afterAll(() => {
  rmSync(root, { recursive: true, force: true });
  process.env.NODE_ENV = nodeEnv;
  delete process.env.VITE_SHOP_NOTE;
});

const page: Record<string, string> = {
  'index.html': '<!doctype html><html><body><script type="module" src="/main.ts"></script></body></html>\n',
  'package.json': '{ "name": "page", "type": "module" }\n',
  'main.ts': "import { word } from './lib/word';\nimport './look.css';\ndocument.body.textContent = word;\n",
  'lib/word.ts': "export const word = 'first';\n",
  'look.css': 'body { color: teal; }\n',
  'lib/word.test.ts': "import { word } from './word';\nexport const checked = word;\n",
  'public/logo.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>\n',
};

function bundleText(): string {
  const assets = path.join(out, 'assets');
  return readdirSync(assets)
    .map((f) => readFileSync(path.join(assets, f), 'utf8'))
    .join('\n');
}

const build = () => buildOnce({ root: web, outDir: out, stamp });

describe('the test bundle', () => {
  beforeAll(async () => {
    for (const [name, text] of Object.entries(page)) {
      mkdirSync(path.dirname(path.join(web, name)), { recursive: true });
      writeFileSync(path.join(web, name), text);
    }
    expect(await build()).toBe('built');
  });

  it('is reused while nothing it was built from changed, even when a test beside it did', async () => {
    expect(await build()).toBe('current');
    appendFileSync(path.join(web, 'lib/word.test.ts'), 'export const more = 2;\n');
    expect(await build()).toBe('current');
    expect(bundleText()).toContain('first');
  });

  const changes: [string, () => void][] = [
    ['an imported module', () => writeFileSync(path.join(web, 'lib/word.ts'), "export const word = 'second';\n")],
    ['a stylesheet', () => writeFileSync(path.join(web, 'look.css'), 'body { color: olive; }\n')],
    ['a file in public/', () => writeFileSync(path.join(web, 'public/logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="2"/>\n')],
    ['the package file', () => appendFileSync(path.join(web, 'package.json'), '\n')],
    ['a new file an import could resolve to', () => writeFileSync(path.join(web, 'lib/word.tsx'), "export const word = 'shadow';\n")],
    ['a removed file', () => rmSync(path.join(web, 'lib/word.test.ts'))],
    ['a VITE_ variable', () => (process.env.VITE_SHOP_NOTE = 'on')],
    ['the bundle itself, written by another build', () => appendFileSync(path.join(out, 'index.html'), '<!-- other -->\n')],
    ['the bundle, gone', () => rmSync(out, { recursive: true, force: true })],
  ];

  it.each(changes)('is built again after a change to %s', async (_what, change) => {
    expect(await build()).toBe('current');
    change();
    expect(await build()).toBe('built');
    expect(await build()).toBe('current');
  });

  it('holds the sources as they are after a rebuild', async () => {
    writeFileSync(path.join(web, 'lib/word.ts'), "export const word = 'third';\n");
    rmSync(path.join(web, 'lib/word.tsx'), { force: true });
    expect(await build()).toBe('built');
    expect(bundleText()).toContain('third');
    expect(bundleText()).not.toContain('second');
  });

  it('is built again when the last build failed half-way', async () => {
    writeFileSync(path.join(web, 'lib/word.ts'), 'export const word = ;\n');
    await expect(build()).rejects.toThrow();
    writeFileSync(path.join(web, 'lib/word.ts'), "export const word = 'third';\n");
    expect(await build()).toBe('built');
    expect(bundleText()).toContain('third');
  });
});
