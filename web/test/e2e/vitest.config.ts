// The browser suites: real Chromium against the command host's loopback harness. Run by
// scripts/run-e2e-tests after the front end is built.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['test/e2e/**/*.e2e.ts'],
    // The test bundle (dist-e2e), built once for the whole run.
    globalSetup: ['test/e2e/support/build.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    pool: 'forks',
    fileParallelism: false,
  },
});
