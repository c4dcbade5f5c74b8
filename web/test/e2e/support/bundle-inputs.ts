// What the test bundle was built from, so a run whose sources are unchanged skips the build
// (about ten seconds, even for one file) and a run after any change that could alter the bundle
// builds it again. A bundle is taken as current only when all of these still hold:
//  - every module the build read (the bundler's own list: scripts, styles, the entry page and
//    what they import from node_modules) has the content it had, by hash;
//  - so has every file under the web root that is not a script (styles, pictures, JSON, pages:
//    a stylesheet or a picture can be read without being a module of its own), every file at the
//    top (package.json, the lock file, vite.config.ts, tsconfig.json, .env*), and the installed
//    packages' record (node_modules/.package-lock.json);
//  - no file under the web root was added, removed or renamed: a new file can change what an
//    unchanged import resolves to;
//  - the VITE_ variables the build would put in the page are the same;
//  - the bundle's folder holds what that build wrote (its files' names and sizes; the bundler
//    names each script and style by its content).
// A script nobody imports (a test, a test helper) can change without a rebuild.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

/** Outputs and caches under the web root: never inputs. */
const NOT_SOURCES = new Set(['node_modules', 'dist', 'dist-e2e', 'test-results', 'playwright-report', '.vite', '.git']);

export interface BundleInputs {
  /** The build's own options (entry, mode), as the caller words them. */
  how: string;
  /** The web root's file names, hashed together. */
  names: string;
  /** The VITE_ variables of the build's environment, hashed together. */
  env: string;
  /** The names and sizes of the files the build wrote, hashed together. */
  output: string;
  /** Each file the build depends on (relative to the web root) and the hash of its content. */
  files: Record<string, string>;
}

function hashOf(data: string | Buffer): string {
  return createHash('sha256').update(data).digest('hex');
}

function fileHash(file: string): string | undefined {
  try {
    return hashOf(readFileSync(file));
  } catch {
    return undefined;
  }
}

function walk(dir: string, rel: string, out: string[]): void {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      if (!(rel === '' && NOT_SOURCES.has(entry.name))) walk(path.join(dir, entry.name), name, out);
    } else {
      out.push(name);
    }
  }
}

/** What is in a build's folder now: empty when it is missing or empty. */
function outputOf(outDir: string): string {
  if (!existsSync(outDir)) return '';
  const names: string[] = [];
  walk(outDir, '', names);
  if (names.length === 0) return '';
  return hashOf(names.sort().map((n) => `${n} ${statSync(path.join(outDir, n)).size}`).join('\n'));
}

function sourceNames(root: string): string[] {
  const out: string[] = [];
  walk(root, '', out);
  return out.sort();
}

const SCRIPT = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;

/** The files every build may depend on whatever it imports. */
function alwaysRead(root: string, names: string[]): string[] {
  const top = names.filter((n) => !n.includes('/') || !SCRIPT.test(n));
  const installed = path.join('node_modules', '.package-lock.json');
  return existsSync(path.join(root, installed)) ? [...top, installed] : top;
}

function envHash(env: NodeJS.ProcessEnv): string {
  const vite = Object.keys(env)
    .filter((k) => k.startsWith('VITE_'))
    .sort()
    .map((k) => `${k}=${env[k]}`);
  return hashOf(vite.join('\n'));
}

/**
 * A plugin that collects the files the build read; `inputs()` after the build has ended gives
 * what `isCurrent` later checks against.
 */
export function recordInputs(root: string, outDir: string, how: string): { plugin: Plugin; inputs: () => BundleInputs } {
  const read = new Set<string>();
  const plugin: Plugin = {
    name: 'vorna-record-inputs',
    apply: 'build',
    generateBundle() {
      for (const id of this.getModuleIds()) {
        const file = id.split('?')[0];
        if (path.isAbsolute(file) && existsSync(file) && statSync(file).isFile()) read.add(file);
      }
    },
  };
  const inputs = (): BundleInputs => {
    const names = sourceNames(root);
    const files: Record<string, string> = {};
    const rels = new Set([...[...read].map((f) => path.relative(root, f)), ...alwaysRead(root, names)]);
    for (const rel of [...rels].sort()) {
      const h = fileHash(path.join(root, rel));
      if (h) files[rel] = h;
    }
    return {
      how,
      names: hashOf(names.join('\n')),
      env: envHash(process.env),
      output: outputOf(outDir),
      files,
    };
  };
  return { plugin, inputs };
}

/** Whether the bundle in `outDir` was built from the web root as it is now. */
export function isCurrent(root: string, outDir: string, stampFile: string, how: string): boolean {
  let stamp: BundleInputs;
  try {
    stamp = JSON.parse(readFileSync(stampFile, 'utf8')) as BundleInputs;
  } catch {
    return false;
  }
  if (stamp.how !== how) return false;
  if (!stamp.output || outputOf(outDir) !== stamp.output) return false;
  if (stamp.env !== envHash(process.env)) return false;
  const names = sourceNames(root);
  if (stamp.names !== hashOf(names.join('\n'))) return false;
  // A config-side file that appeared since (a new .env) is caught by the names above.
  for (const [rel, h] of Object.entries(stamp.files)) {
    if (fileHash(path.join(root, rel)) !== h) return false;
  }
  return true;
}

export function writeStamp(stampFile: string, inputs: BundleInputs): void {
  mkdirSync(path.dirname(stampFile), { recursive: true });
  writeFileSync(stampFile, JSON.stringify(inputs));
}

export function forgetStamp(stampFile: string): void {
  rmSync(stampFile, { force: true });
}
