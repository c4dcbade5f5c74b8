// Builds the test bundle once per browser run: the product's page plus the hooks only a test
// build carries (signing in without typing, making a screen throw). The product build never has them.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { failuresDir } from './failures';
import { webRoot } from '../../shell/serve';

export const testDist = path.join(webRoot, 'dist-e2e');

export default async function setup(): Promise<void> {
  // What failed tests of an earlier run left would read as this run's.
  rmSync(failuresDir, { recursive: true, force: true });
  // A mode other than "production" would otherwise give React's development build.
  process.env.NODE_ENV = 'production';
  // Read here, not at the top: every browser file imports this module for the bundle's path,
  // and loading Vite costs each of them a couple of seconds for nothing.
  const { build } = await import('vite');
  await build({
    root: webRoot,
    mode: 'e2e',
    logLevel: 'warn',
    build: { outDir: testDist, emptyOutDir: true },
  });
}
