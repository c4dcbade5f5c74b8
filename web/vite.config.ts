/// <reference types="vitest/config" />
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// Kit parts that carry a heavy library and only some screens draw: nothing happens when their
// module is read, so a frame that imports the kit without using them does not bring them (and
// their library) into the code the program starts with; the screens that use them fetch them.
const LAZY_KIT_PARTS = /\/shell\/ui\/(Popover|PeriodPicker|Qr)\.tsx$/;

const lazyKitParts: Plugin = {
  name: 'vorna-lazy-kit-parts',
  enforce: 'post',
  transform(code, id) {
    return LAZY_KIT_PARTS.test(id) ? { code, map: null, moduleSideEffects: false } : null;
  },
};

// The entry page shows the product name from its own markup. The main script is only fetched
// ahead; it runs once that first frame has been painted (or after a short wait, should the page
// get no frames), so a slow start never leaves the window blank. The screens' chunk, which the
// main script imports once it runs, and its styles are fetched ahead too.
const paintBeforeScript: Plugin = {
  name: 'vorna-paint-before-script',
  enforce: 'post',
  transformIndexHtml: {
    order: 'post',
    handler(html, ctx) {
      const entry = ctx.chunk;
      let ahead = '';
      const page = html.replace(/<script type="module" crossorigin src="([^"]+)"><\/script>/, (_tag, src: string) => {
        const base = entry && src.endsWith(entry.fileName) ? src.slice(0, -entry.fileName.length) : '/';
        const app = entry?.dynamicImports
          .map((name) => ctx.bundle?.[name])
          .find((c) => c?.type === 'chunk' && c.name === 'app');
        ahead =
          app?.type === 'chunk'
            ? `<link rel="modulepreload" crossorigin href="${base}${app.fileName}">\n` +
              [...(app.viteMetadata?.importedCss ?? [])].map((css) => `<link rel="stylesheet" crossorigin href="${base}${css}">\n`).join('')
            : '';
        const url = JSON.stringify(src);
        return (
          `<link rel="modulepreload" crossorigin href="${src}">\n` +
          `<script type="module">let go=()=>{go=()=>{};import(${url})};` +
          `requestAnimationFrame(()=>setTimeout(()=>go(),0));setTimeout(()=>go(),100)</script>`
        );
      });
      // After the entry's own styles, which come first in the cascade as they did in one sheet.
      return page.replace('</head>', `${ahead}</head>`);
    },
  },
};

// The start-up code holds the frame, the door, the kit and the data core that opening a store
// and signing in run. Every domain's code (the planners, the catalogue service, sync, reports,
// shifts, stock and the rest) arrives after, where it is first used. A static import that pulls
// a domain module back into the start-up code fails the build and names the chain of imports.
const START_UP_DATA = /^data\/((lib|native|schema|settings|roles|engine|accounts|backup|cloud|business|store|waits)\/|catalogue\/(hooks|quit)\.ts$)/;

export function isDomainModule(relativePath: string): boolean {
  return relativePath.startsWith('data/') && !START_UP_DATA.test(relativePath);
}

const startUpHoldsNoDomain: Plugin = {
  name: 'vorna-start-up-holds-no-domain',
  apply: 'build',
  generateBundle(_options, bundle) {
    const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [c] : []));
    // A single bundle (the frame benchmark's comparison) holds everything on purpose.
    if (chunks.length < 2) return;
    const root = this.environment.config.root;
    const rel = (id: string) => path.relative(root, id).split(path.sep).join('/');
    // What runs before the first screen: the entry, the screens' chunk it imports at once, and
    // every chunk those import statically.
    const startUp = new Set<(typeof chunks)[number]>();
    const add = (name: string) => {
      const c = bundle[name];
      if (c?.type !== 'chunk' || startUp.has(c)) return;
      startUp.add(c);
      c.imports.forEach(add);
    };
    for (const entry of chunks.filter((c) => c.isEntry)) {
      add(entry.fileName);
      entry.dynamicImports.filter((name) => bundle[name]?.name === 'app').forEach(add);
    }
    const inStartUp = new Set([...startUp].flatMap((c) => Object.keys(c.modules)));
    const domain = [...inStartUp].filter((id) => isDomainModule(rel(id)));
    if (!domain.length) return;
    const chain = [domain[0]];
    for (let at = domain[0]; ; ) {
      const by = this.getModuleInfo(at)?.importers.find((i) => inStartUp.has(i) && !chain.includes(i));
      if (!by) break;
      chain.unshift(by);
      at = by;
    }
    this.error(
      `The start-up code holds domain code: ${domain.map(rel).join(', ')}.\n` +
        `Load it where it is first used (a dynamic import). One chain: ${chain.map(rel).join(' > ')}`,
    );
  },
};

// Everything the screens' entry (src/app.tsx) reaches by static imports goes in one chunk, as it
// did in the one start-up script, rather than in pieces shared with the areas' chunks. The kit
// parts left for the screens that draw them stay out, with their libraries.
const appModules = new Set<string>();

const appChunk: Plugin = {
  name: 'vorna-app-chunk',
  apply: 'build',
  buildEnd() {
    appModules.clear();
    const todo = [...this.getModuleIds()].filter((id) => /[\\/]src[\\/]app\.tsx$/.test(id));
    while (todo.length) {
      const id = todo.pop()!;
      if (appModules.has(id) || LAZY_KIT_PARTS.test(id)) continue;
      appModules.add(id);
      todo.push(...(this.getModuleInfo(id)?.importedIds ?? []));
    }
  },
};

export default defineConfig(({ mode }) => ({
  plugins: [react(), lazyKitParts, paintBeforeScript, startUpHoldsNoDomain, appChunk],
  // The browser flows' bundle carries test hooks; every other build drops them as dead code.
  define: { __VORNA_TEST_BUILD__: JSON.stringify(mode === 'e2e') },
  // Absolute asset paths: the entry page also answers for client routes loaded as nested paths.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Both pages that run this code (WebKitGTK and Chromium) know module preloads; the stand-in
    // for older browsers only cost the start its run on the main thread.
    modulePreload: { polyfill: false },
    // The start-up code in the order it runs: `start` (the shell channel, the data core and the
    // first native call), `react`, the entry's few lines, then `app` (the kit, the door, the frame
    // and the areas' routes). A browser with devtools attached, as under the test runner, records
    // the script's stack when the first call goes out and when React makes its first error
    // objects, and re-reads the whole chunk around each frame to place it; kept apart, those
    // chunks are short.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'start', test: /[\\/]src[\\/](boot|early)\.ts$/, priority: 3 },
            { name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
            { name: 'app', test: (id: string) => appModules.has(id), includeDependenciesRecursively: false, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'test/e2e/**'],
    environment: 'node',
    // Suites that make backups run several Argon2id derivations each; a busy machine needs the room.
    testTimeout: 90000,
    hookTimeout: 90000,
    pool: 'forks',
    // VORNA_TEST_WORKERS caps the files run at once (Vitest's own choice from the cores when unset).
    maxWorkers: Number(process.env.VORNA_TEST_WORKERS) || undefined,
    reporters: ['default', ['test/e2e/support/timings.ts', { suite: 'vitest' }]],
  },
}));
