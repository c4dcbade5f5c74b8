// A real command host for Vitest suites: one process per test file, with its own data and home
// folders, so every suite works on real SQLCipher files and a real keychain without seeing the
// files of another suite.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll } from 'vitest';
import { getTransport, setTransport, type Transport } from '../../data/native/transport';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function hostPath(): string {
  return process.env.VORNA_HOST_PATH || path.join(repoRoot, 'build', 'vorna-command-host');
}

export interface HostOptions {
  // Folder that holds the host's HOME and XDG_DATA_HOME. A new temporary folder when missing;
  // pass the `root` of an earlier host to start again over the same files.
  root?: string;
  // Keep `root` on disk after close (always kept when the caller gave it).
  keep?: boolean;
}

export interface Host {
  transport: Transport;
  // Shorthand for transport.invoke.
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // The application data directory the host resolves database names against.
  dataDir: string;
  root: string;
  // Ends input, lets pending calls finish and waits for the process to exit.
  close(): Promise<void>;
  // Ends the process at once, as a crash or a kill -9 would, and waits for it to be gone.
  kill(): Promise<void>;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export async function startHost(options: HostOptions = {}): Promise<Host> {
  const exe = hostPath();
  if (!existsSync(exe)) {
    throw new Error(`Command host not found at ${exe}; build it with cmake --build build`);
  }
  const ownRoot = !options.root;
  const root = options.root ?? mkdtempSync(path.join(tmpdir(), 'vorna-host-'));
  const home = path.join(root, 'home');
  const xdgData = path.join(root, 'data');
  mkdirSync(home, { recursive: true });
  mkdirSync(xdgData, { recursive: true });
  const dataDir = path.join(xdgData, 'com.vorna.desktop', 'vorna');

  const child: ChildProcessWithoutNullStreams = spawn(exe, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: xdgData },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = new Map<number, Pending>();
  let nextId = 1;
  let exited = false;
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    stderr = (stderr + chunk).slice(-4000);
  });

  const exitPromise = new Promise<void>((resolve) => {
    child.on('exit', (code, signal) => {
      exited = true;
      const why = new Error(
        `Command host exited (${signal ?? code}) with ${pending.size} call(s) unanswered${stderr ? `: ${stderr}` : ''}`,
      );
      for (const p of pending.values()) p.reject(why);
      pending.clear();
      resolve();
    });
  });
  const spawned = new Promise<void>((resolve, reject) => {
    child.once('spawn', () => resolve());
    child.once('error', reject);
  });
  await spawned;
  // A host killed on purpose closes its end of the pipe; a call written after that is answered by
  // the exit handler's rejection, not thrown as an error of its own.
  child.stdin.on('error', () => {});

  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    if (!line.trim()) return;
    let answer: { id?: unknown; ok?: unknown; error?: unknown };
    try {
      answer = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof answer.id !== 'number') return;
    const p = pending.get(answer.id);
    if (!p) return;
    pending.delete(answer.id);
    // The shell rejects with the message string itself, so the test transport does the same.
    if ('error' in answer) p.reject(answer.error);
    else p.resolve(answer.ok);
  });

  const transport: Transport = {
    invoke(cmd, args) {
      if (exited) return Promise.reject(new Error('Command host is not running'));
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
      });
    },
  };

  const close = async (): Promise<void> => {
    if (!exited) {
      child.stdin.end();
      const timer = setTimeout(() => {
        if (!exited) child.kill('SIGKILL');
      }, 15000);
      await exitPromise;
      clearTimeout(timer);
    }
    lines.close();
    if (ownRoot && !options.keep) rmSync(root, { recursive: true, force: true });
  };

  const kill = async (): Promise<void> => {
    if (!exited) child.kill('SIGKILL');
    await exitPromise;
  };

  return {
    transport,
    invoke: (cmd, args) => transport.invoke(cmd, args ?? {}),
    dataDir,
    root,
    close,
    kill,
  };
}

// Starts one host for the calling test file and installs it as the page's transport for the
// whole file. Read the host through the returned getter inside tests and hooks.
export function useHost(options: HostOptions = {}): () => Host {
  let host: Host | null = null;
  beforeAll(async () => {
    host = await startHost(options);
    setTransport(host.transport);
  });
  afterAll(async () => {
    setTransport(null);
    await host?.close();
    host = null;
  });
  return () => {
    if (!host) throw new Error('The command host is not started yet');
    return host;
  };
}

// Runs `work` with every call to the native side counted: each is one round trip in the desktop
// program, which is what a slow data operation mostly pays for.
export async function countNativeCalls<T>(work: () => Promise<T>): Promise<{ result: T; calls: number }> {
  const inner = getTransport();
  let calls = 0;
  setTransport({
    invoke: (cmd, args) => {
      calls += 1;
      return inner.invoke(cmd, args);
    },
  });
  try {
    const result = await work();
    return { result, calls };
  } finally {
    setTransport(inner);
  }
}

// 64 lower-case hex characters, fine as a test database key.
export function testKey(fill = 'a'): string {
  return fill.repeat(64).slice(0, 64);
}
