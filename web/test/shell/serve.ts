// The command host in serve mode for the shell suites and the browser tests: a private data
// folder, a loopback port chosen by the host, stopped with the test file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function hostPath(): string {
  return process.env.VORNA_HOST_PATH || path.join(webRoot, '..', 'build', 'vorna-command-host');
}

export interface ServedHost {
  base: string;
  port: number;
  dataDir: string;
  // The folder holding this host's home and data folders.
  root: string;
  stop(): Promise<void>;
}

export interface ServeOptions {
  // Start over the home and data folders of an earlier host (a restart of the program); the
  // folders are then kept when this host stops.
  root?: string;
  // Keep the folders when this host stops, so another can start over them.
  keep?: boolean;
  // Listen on this port (a restart the page should not notice); a free one when missing.
  port?: number;
}

export async function startServedHost(
  dist: string = path.join(webRoot, 'dist'),
  options: ServeOptions = {},
): Promise<ServedHost> {
  const exe = hostPath();
  if (!existsSync(exe)) throw new Error(`Command host not found at ${exe}`);
  const root = options.root ?? mkdtempSync(path.join(tmpdir(), 'vorna-serve-'));
  const keep = options.keep ?? options.root !== undefined;
  const home = path.join(root, 'home');
  const data = path.join(root, 'data');
  mkdirSync(home, { recursive: true });
  mkdirSync(data, { recursive: true });
  const child: ChildProcess = spawn(exe, ['--serve', '--port', String(options.port ?? 0), '--dist', dist], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: data },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const port = await new Promise<number>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`The host did not start: ${text}`)), 15000);
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => {
      text += chunk;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`The host exited with ${code}: ${text}`));
    });
  });
  return {
    base: `http://127.0.0.1:${port}`,
    port,
    dataDir: path.join(data, 'com.vorna.desktop', 'vorna'),
    root,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      if (!keep) rmSync(root, { recursive: true, force: true });
    },
  };
}
