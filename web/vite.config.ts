/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig(({ mode }) => ({
  plugins: [react()],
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
