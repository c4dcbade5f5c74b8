// The command host in serve mode for the shell suites and the browser tests: a private data
// folder, a loopback port chosen by the host, stopped with the test file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { keepOnFailure } from '../e2e/support/failures';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function hostPath(): string {
  return process.env.VORNA_HOST_PATH || path.join(webRoot, '..', 'build', 'vorna-command-host');
}

export interface ServedHost {
  base: string;
  port: number;
  dataDir: string;
  // The host's process, to look at from outside (its memory, say).
  pid: number;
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
  // How long a connection may take to send its request (the host's own default when missing).
  idleMs?: number;
  // How many connections the host holds at once (the host's own default when missing).
  maxConnections?: number;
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
  const idle = options.idleMs === undefined ? [] : ['--idle-ms', String(options.idleMs)];
  if (options.maxConnections !== undefined) idle.push('--max-connections', String(options.maxConnections));
  const child: ChildProcess = spawn(exe, ['--serve', '--port', String(options.port ?? 0), '--dist', dist, ...idle], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: data },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  // Everything the host says, kept (its tail) for a failed test's folder.
  let text = '';
  const port = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`The host did not start: ${text}`)), 15000);
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => {
      text = (text + chunk).slice(-1_000_000);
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
  const base = `http://127.0.0.1:${port}`;
  const startedAt = new Date().toISOString();
  let stoppedAt = '';
  const ended = keepOnFailure(async (dir) => {
    // What the host did for the page's windows (opened, printed, links handed to the system),
    // asked while it still runs.
    const shell = stoppedAt
      ? null
      : await fetch(`${base}/__vorna/invoke`, {
          method: 'POST',
          headers: { Origin: base, 'Content-Type': 'application/json' },
          body: JSON.stringify({ cmd: 'host_shell_log', args: {} }),
          signal: AbortSignal.timeout(3000),
        })
          .then((r) => r.text())
          .catch((e: unknown) => `(not answered: ${String(e)})`);
    const lines = [
      `command host on ${base}, started ${startedAt}${stoppedAt ? `, stopped ${stoppedAt}` : ', still running'}`,
      `folders: ${root}`,
      '--- its output',
      text,
      ...(shell === null ? [] : ['--- its window log', shell]),
    ];
    writeFileSync(path.join(dir, `host-${port}.log`), `${lines.join('\n')}\n`);
  });
  return {
    base,
    port,
    dataDir: path.join(data, 'com.vorna.desktop', 'vorna'),
    pid: child.pid!,
    root,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      stoppedAt = new Date().toISOString();
      ended();
      if (!keep) rmSync(root, { recursive: true, force: true });
    },
  };
}
