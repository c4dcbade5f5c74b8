// How long the program gives the world outside it: a cloud answer, the quiet spell between sync
// passes, the next look at a cloud that went away. The browser flows' test bundle waits less, so
// a flow that waits one out takes seconds rather than minutes; every other build, the product's
// own included, keeps the first value.

// Set by the bundler: true only in the browser flows' bundle. Absent when this runs unbundled.
declare const __VORNA_TEST_BUILD__: boolean | undefined;

const SHORTENED = typeof __VORNA_TEST_BUILD__ === 'boolean' && __VORNA_TEST_BUILD__;

function wait(product: number, testBuild: number): number {
  return SHORTENED ? testBuild : product;
}

// A cloud request with no answer is given up after this long.
export const CLOUD_REQUEST_TIMEOUT_MS = wait(30_000, 8_000);
// The same for the long requests of linking and syncing a store (big uploads, snapshot pages).
export const CLOUD_LONG_REQUEST_TIMEOUT_MS = wait(60_000, 16_000);
// A linked computer syncs at least this often.
export const SYNC_INTERVAL_MS = wait(60_000, 5_000);
// After failed passes the next one waits a random part of this, doubled per failure, up to the cap.
export const SYNC_BACKOFF_BASE_MS = wait(1_000, 250);
export const SYNC_BACKOFF_MAX_MS = wait(900_000, 5_000);
// While the cloud seems unreachable it is looked at again this often.
export const CLOUD_PROBE_INTERVAL_MS = wait(15_000, 2_000);
