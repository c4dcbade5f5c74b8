// Run once for the whole browser run: one Chromium per worker, started when the worker's first
// file asks for it and kept until the run ends. Starting a browser cost each file about a second
// of its own time and a few seconds of the machine's; a file still gets a browser no other file
// uses while it runs (each worker runs one file at a time), and its contexts, the only place
// pages keep anything, close with the file.
import { createServer } from 'node:http';
import { chromium, type BrowserServer } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { browserLaunchOptions } from './chromium';

declare module 'vitest' {
  export interface ProvidedContext {
    // Where a file asks for its worker's browser (see launchBrowser).
    vornaBrowsers: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const browsers = new Map<string, Promise<BrowserServer>>();
  const browserFor = (worker: string): Promise<BrowserServer> => {
    let started = browsers.get(worker);
    if (!started) {
      started = chromium.launchServer({ ...browserLaunchOptions(), host: '127.0.0.1' });
      browsers.set(worker, started);
      // One that crashed or failed to start is replaced on the next ask.
      started.then(
        (b) => b.on('close', () => browsers.get(worker) === started && browsers.delete(worker)),
        () => browsers.delete(worker),
      );
    }
    return started;
  };
  const server = createServer((req, res) => {
    const worker = new URL(req.url ?? '/', 'http://localhost').searchParams.get('worker') ?? '';
    browserFor(worker).then(
      (b) => res.end(b.wsEndpoint()),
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
    await Promise.all([...browsers.values()].map((b) => b.then((s) => s.close()).catch(() => undefined)));
  };
}
