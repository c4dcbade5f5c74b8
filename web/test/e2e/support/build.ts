// Builds the test bundle for a browser run: the product's page plus the hooks only a test build
// carries (signing in without typing, making a screen throw). The product build never has them.
// A run whose sources have not changed since the last build reuses that bundle (bundle-inputs.ts).
import { rmSync } from 'node:fs';
import path from 'node:path';
import { failuresDir } from './failures';
import { webRoot } from '../../shell/serve';
import { forgetStamp, isCurrent, recordInputs, writeStamp } from './bundle-inputs';

export const testDist = path.join(webRoot, 'dist-e2e');
// Outside the bundle, so the bundle's folder holds only what the build wrote; under node_modules,
// so a fresh install starts from a fresh build.
export const buildCache = path.join(webRoot, 'node_modules', '.cache');
const stampFile = path.join(buildCache, 'vorna-test-bundle.json');

export interface BundleBuild {
  root: string;
  outDir: string;
  /** Where the record of what the last build read is kept. */
  stamp: string;
  configFile?: string;
  /** The entry page, when it is not the root's index.html. */
  input?: string;
  /** The test bundle's by default: with the test hooks in. */
  mode?: string;
  logLevel?: 'warn' | 'error';
}

/** Builds a page with Vite, unless the last build of it with the same options is still current. */
export async function buildOnce({ root, outDir, stamp, configFile, input, mode = 'e2e', logLevel = 'warn' }: BundleBuild): Promise<'built' | 'current'> {
  // A profile of the page names its functions only in a bundle left unminified.
  const minify = !process.env.VORNA_BUNDLE_UNMINIFIED;
  const how = JSON.stringify({ configFile, input, mode, ...(minify ? {} : { minify }) });
  if (isCurrent(root, outDir, stamp, how)) return 'current';
  // A build that fails half-way must not leave the last one's record beside its remains.
  forgetStamp(stamp);
  // A mode other than "production" would otherwise give React's development build.
  process.env.NODE_ENV = 'production';
  // Read here, not at the top: every browser file imports this module for the bundle's path,
  // and loading Vite costs each of them a couple of seconds for nothing.
  const { build } = await import('vite');
  const record = recordInputs(root, outDir, how);
  await build({
    root,
    ...(configFile ? { configFile } : {}),
    mode,
    logLevel,
    plugins: [record.plugin],
    build: { outDir, emptyOutDir: true, ...(minify ? {} : { minify: false }), ...(input ? { rollupOptions: { input } } : {}) },
  });
  writeStamp(stamp, record.inputs());
  return 'built';
}

export default async function setup(): Promise<void> {
  // What failed tests of an earlier run left would read as this run's.
  rmSync(failuresDir, { recursive: true, force: true });
  const started = performance.now();
  const how = await buildOnce({ root: webRoot, outDir: testDist, stamp: stampFile });
  const took = ((performance.now() - started) / 1000).toFixed(1);
  process.stdout.write(how === 'current' ? `Test bundle unchanged since its last build (checked in ${took} s)\n` : `Test bundle built in ${took} s\n`);
}
