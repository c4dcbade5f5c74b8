// The browser suites: real Chromium against the command host's loopback harness. Run by
// scripts/run-e2e-tests after the front end is built.
//
// Files run side by side, VORNA_TEST_WORKERS at a time (when unset, half the machine's cores, and no
// more than its memory holds: each file drives a browser, a command host and sometimes a desktop
// window, and a file per core left the real-window walks' scanner bursts arriving slower than a
// scanner types); each gets a keychain, D-Bus session and folders of its own (support/isolate.ts),
// its hosts and the cloud stand-in take free ports, and the desktop walks' X servers free display
// numbers. Each worker keeps one browser for the whole run (support/browsers.ts).
import { availableParallelism, totalmem } from 'node:os';
import { defineConfig } from 'vitest/config';

// A worker's browser, pages, host and desktop window take up to about a gibibyte; half as much
// again is left for the rest of the machine.
const WORKER_MEMORY = 1.5 * 2 ** 30;
const workers =
  Number(process.env.VORNA_TEST_WORKERS) ||
  Math.max(1, Math.min(Math.floor(availableParallelism() / 2), Math.floor(totalmem() / WORKER_MEMORY)));

export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['test/e2e/**/*.e2e.ts'],
    // The test bundle (dist-e2e), built once for the whole run.
    globalSetup: ['test/e2e/support/build.ts', 'test/e2e/support/browsers.ts'],
    setupFiles: ['test/e2e/support/isolate.ts'],
    runner: 'test/e2e/support/runner.ts',
    reporters: ['default', ['test/e2e/support/timings.ts', { suite: 'browser' }]],
    environment: 'node',
    // Files side by side share the cores, so a step takes longer than in a file run alone; a
    // test that needs more names its own limit.
    testTimeout: 90000,
    // A poll waits for what it checks: a second (the default) is less than a password check takes
    // while every core is busy with other files.
    expect: { poll: { timeout: 15000 } },
    hookTimeout: 120000,
    pool: 'forks',
    // A worker runs its files one after another in one process, so Playwright and the support
    // code are loaded once per worker, not once per file (about 1.5 s each). Each file still gets
    // its own computer from the set-up file, and sets up its own host, transport and pages:
    // nothing a file needs may be left to it by another.
    isolate: false,
    maxWorkers: workers,
    fileParallelism: workers > 1,
  },
});
