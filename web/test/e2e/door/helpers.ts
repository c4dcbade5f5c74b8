// What the door's browser flows share: asking the host for things only a test may ask (queued
// dialog answers, the keychain), restarting the program over the same files, and reading what
// landed on disk.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach } from 'vitest';
import { startServedHost, type ServedHost } from '../../shell/serve';
import { testDist } from '../support/build';

export async function hostCall<T = unknown>(host: ServedHost, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const res = await fetch(`${host.base}/__vorna/invoke`, {
    method: 'POST',
    headers: { Origin: host.base, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  const body = (await res.json()) as { ok?: T; error?: string };
  if (body.error !== undefined) throw new Error(body.error);
  return body.ok as T;
}

// The next file or folder dialog answers with this path (null: the person cancels).
export function answerDialog(host: ServedHost, answer: string | null): Promise<unknown> {
  return hostCall(host, 'host_dialog_push', answer === null ? {} : { path: answer });
}

export function secretGet(host: ServedHost, name: string): Promise<string | null> {
  return hostCall<string | null>(host, 'secret_get', { name });
}

export function secretDelete(host: ServedHost, name: string): Promise<unknown> {
  return hostCall(host, 'secret_delete', { name });
}

// The keychain is the computer's and outlives any data folder: a suite that plays a new computer
// first forgets the cloud session an earlier suite may have left in it.
export async function forgetSession(host: ServedHost): Promise<void> {
  for (const name of ['session-access-token', 'session-refresh-token']) await secretDelete(host, name);
}

// Without a root: a new computer, so no cloud session from an earlier suite. With one: the same
// computer started again.
export async function startDoorHost(root?: string): Promise<ServedHost> {
  const host = await startServedHost(testDist, root ? { root } : { keep: true });
  if (!root) await forgetSession(host);
  return host;
}

// The program closed and opened again over the same data folder and keychain.
export async function restart(host: ServedHost): Promise<ServedHost> {
  await host.stop();
  return startDoorHost(host.root);
}

export interface InstallOnDisk {
  storeId?: string;
  dbName?: string;
  secretName?: string;
  [key: string]: unknown;
}

export function installOnDisk(host: ServedHost): InstallOnDisk | null {
  const file = path.join(host.dataDir, 'vorna-desktop-store.json');
  if (!existsSync(file)) return null;
  const data = JSON.parse(readFileSync(file, 'utf8')) as { settings?: { install?: InstallOnDisk } };
  return data.settings?.install ?? null;
}

export function fileHead(file: string, bytes = 16): Buffer {
  return readFileSync(file).subarray(0, bytes);
}

export function backupsIn(dir: string): string[] {
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.vbk')) : [];
}

// "type the third and sixth groups" → [2, 5]
const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth'];
export async function askedGroups(page: Page): Promise<[number, number]> {
  const text = (await page.getByText(/^To be sure, type the/).textContent()) ?? '';
  const m = /type the (\w+) and (\w+) groups/.exec(text);
  if (!m) throw new Error(`No groups asked: ${text}`);
  const index = (w: string) => (ORDINALS.includes(w) ? ORDINALS.indexOf(w) : Number(w.replace(/th$/, '')) - 1);
  return [index(m[1]), index(m[2])];
}

export function groupsOf(code: string): string[] {
  return code.trim().toUpperCase().split(/[\s-]+/).filter(Boolean);
}

// Keeps a picture of the page a failed flow ended on, beside the other test results.
async function keepFailure(page: Page | null, name: string): Promise<void> {
  if (!page || page.isClosed()) return;
  const { mkdirSync } = await import('node:fs');
  const dir = path.resolve(testDist, '..', 'test-results');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `door-failed-${name.replace(/\W+/g, '-').slice(0, 40)}.png`) }).catch(() => undefined);
}

// For the whole file: each failed flow leaves a picture of the page it last handed to `watch`.
export function keepFailures(): (page: Page) => void {
  let current: Page | null = null;
  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') await keepFailure(current, ctx.task.name);
  });
  return (page) => {
    current = page;
  };
}

// Toasts sit over the header's buttons; a person waits or closes them before pressing one.
export async function dismissToasts(page: Page): Promise<void> {
  const buttons = page.getByRole('button', { name: 'Dismiss message' });
  for (let i = await buttons.count(); i > 0; i -= 1) await buttons.first().click().catch(() => undefined);
  await page.getByRole('button', { name: 'Dismiss message' }).first().waitFor({ state: 'detached', timeout: 3000 }).catch(() => undefined);
}
