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
// get no frames), so a slow start never leaves the window blank.
const paintBeforeScript: Plugin = {
  name: 'vorna-paint-before-script',
  enforce: 'post',
  transformIndexHtml: {
    order: 'post',
    handler(html) {
      return html.replace(/<script type="module" crossorigin src="([^"]+)"><\/script>/, (_tag, src: string) => {
        const url = JSON.stringify(src);
        return (
          `<link rel="modulepreload" crossorigin href="${src}">\n` +
          `<script type="module">let go=()=>{go=()=>{};import(${url})};` +
          `requestAnimationFrame(()=>setTimeout(()=>go(),0));setTimeout(()=>go(),100)</script>`
        );
      });
    },
  },
};

// The start-up script holds the frame, the door, the kit and the data core that opening a store
// and signing in run. Every domain's code (the planners, the catalogue service, sync, reports,
// shifts, stock and the rest) arrives after, where it is first used. A static import that pulls
// a domain module back into the start-up script fails the build and names the chain of imports.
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
    for (const chunk of chunks.filter((c) => c.isEntry)) {
      const inChunk = new Set(Object.keys(chunk.modules));
      const domain = [...inChunk].filter((id) => isDomainModule(rel(id)));
      if (!domain.length) continue;
      const chain = [domain[0]];
      for (let at = domain[0]; ; ) {
        const by = this.getModuleInfo(at)?.importers.find((i) => inChunk.has(i) && !chain.includes(i));
        if (!by) break;
        chain.unshift(by);
        at = by;
      }
      this.error(
        `The start-up script ${chunk.fileName} holds domain code: ${domain.map(rel).join(', ')}.\n` +
          `Load it where it is first used (a dynamic import). One chain: ${chain.map(rel).join(' > ')}`,
      );
    }
  },
};

export default defineConfig(({ mode }) => ({
  plugins: [react(), lazyKitParts, paintBeforeScript, startUpHoldsNoDomain],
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
