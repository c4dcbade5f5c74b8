/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// Kit parts that carry a heavy library and only some screens draw: nothing happens when their
// module is read, so a frame that imports the kit without using them does not bring them (and
// their library) into the code the program starts with; the screens that use them fetch them.
const LAZY_KIT_PARTS = /\/shell\/ui\/(Popover|Qr)\.tsx$/;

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

export default defineConfig(({ mode }) => ({
  plugins: [react(), lazyKitParts, paintBeforeScript],
  // The browser flows' bundle carries test hooks; every other build drops them as dead code.
  define: { __VORNA_TEST_BUILD__: JSON.stringify(mode === 'e2e') },
  // Absolute asset paths: the entry page also answers for client routes loaded as nested paths.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'test/e2e/**'],
    environment: 'node',
    // Suites that make backups run several Argon2id derivations each; a busy machine needs the room.
    testTimeout: 90000,
    hookTimeout: 90000,
    pool: 'forks',
  },
}));
