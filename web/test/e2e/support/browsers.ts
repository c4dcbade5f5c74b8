// Run once for the whole browser run: one Chromium per worker, started when the worker's first
// file asks for it and kept until the run ends. Starting a browser cost each file about a second
// of its own time and a few seconds of the machine's; a file still gets a browser no other file
// uses while it runs (each worker runs one file at a time), and its contexts, the only place
// pages keep anything, close with the file.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';
import { browserLaunchOptions } from './chromium';

interface Started {
  process: ChildProcess;
  endpoint: string;
}

// Each browser runs under a process of its own (browser-server.mjs), which speaks for it to the
// files that connect: in the run's main process, every browser's traffic would queue behind the
// others' and behind the run's own work.
function startBrowser(): Promise<Started> {
  const child = spawn(process.execPath, [fileURLToPath(new URL('./browser-server.mjs', import.meta.url))], {
    env: { ...process.env, VORNA_BROWSER_OPTIONS: JSON.stringify({ ...browserLaunchOptions(), host: '127.0.0.1' }) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`The browser exited with ${code} before it was ready`)));
    child.stdout!.setEncoding('utf8');
    child.stdout!.on('data', (chunk: string) => {
      out += chunk;
      if (out.includes('\n')) resolve({ process: child, endpoint: out.trim() });
    });
  });
}

declare module 'vitest' {
  export interface ProvidedContext {
    // Where a file asks for its worker's browser (see launchBrowser).
    vornaBrowsers: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const browsers = new Map<string, Promise<Started>>();
  const browserFor = (worker: string): Promise<Started> => {
    let started = browsers.get(worker);
    if (!started) {
      started = startBrowser();
      browsers.set(worker, started);
      // One that crashed or failed to start is replaced on the next ask.
      const forget = () => browsers.get(worker) === started && browsers.delete(worker);
      started.then((b) => b.process.once('exit', forget), forget);
    }
    return started;
  };
  const server = createServer((req, res) => {
    const worker = new URL(req.url ?? '/', 'http://localhost').searchParams.get('worker') ?? '';
    browserFor(worker).then(
      (b) => res.end(b.endpoint),
      (e: unknown) => {
        res.statusCode = 500;
        res.end(String(e));
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('The browser service has no port');
  project.provide('vornaBrowsers', `http://127.0.0.1:${address.port}`);
  return async () => {
    server.close();
    await Promise.all(
      [...browsers.values()].map((b) =>
        b.then(
          (s) =>
            new Promise<void>((resolve) => {
              if (s.process.exitCode !== null || s.process.signalCode !== null) return resolve();
              s.process.once('exit', () => resolve());
              s.process.stdin!.end();
            }),
          () => undefined,
        ),
      ),
    );
  };
}
