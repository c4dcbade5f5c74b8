// What a failed browser test leaves behind: a picture of every page and window still open, and
// the log of every host the test file started, in a folder named after the test under
// build/test-artifacts/failures/. Pieces that can show something (a browser, a host, a desktop
// window) say so here while they live; the run's test runner asks them when a test fails, before
// the file's own after-hooks close them.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export type Keeper = (dir: string) => Promise<void>;

// On the global object: the runner and the test file may reach this module through different
// module graphs, and both must see one list.
const KEY = Symbol.for('vorna.test.failure-keepers');
interface Keepers {
  live: Set<Keeper>;
  // Gone (a stopped host, a closed browser) but still worth showing if the test running now fails.
  gone: Set<Keeper>;
}
type WithKeepers = typeof globalThis & { [KEY]?: Keepers };

function keepers(): Keepers {
  const g = globalThis as WithKeepers;
  return (g[KEY] ??= { live: new Set(), gone: new Set() });
}

// Registers something that can show what a failed test left. Call the answer when it ends: it is
// still shown for the test that ended it, and forgotten after.
export function keepOnFailure(keeper: Keeper): () => void {
  keepers().live.add(keeper);
  return () => {
    if (keepers().live.delete(keeper)) keepers().gone.add(keeper);
  };
}

// Between tests: what ended during the last one has nothing to show for the next.
export function forgetEnded(): void {
  keepers().gone.clear();
}

// Between files.
export function forgetAll(): void {
  keepers().live.clear();
  keepers().gone.clear();
}

const repoRoot = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../..');
export const failuresDir = path.join(repoRoot, 'build', 'test-artifacts', 'failures');

export function slug(text: string, max = 90): string {
  return text.replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '').slice(0, max) || 'test';
}

// The folder of one failed test: its file and its full name, so two files' tests never share one.
export function failureFolder(file: string, names: string[]): string {
  const base = path.basename(file).replace(/\.e2e\.ts$|\.test\.tsx?$/, '');
  return path.join(failuresDir, `${slug(base, 40)}--${slug(names.join(' '))}`);
}

// Each keeper gets a few seconds: a page stuck in a loop must not hold the run.
export async function keepEvidence(dir: string): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await Promise.all(
    [...keepers().live, ...keepers().gone].map((keep) =>
      Promise.race([keep(dir), new Promise((r) => setTimeout(r, 10_000).unref())]).catch(() => undefined),
    ),
  );
}
