// Shared pieces of the browser flows: the served host with the test bundle, Chromium, the page
// at the product's window size, screenshots, and shortcuts to a store that is set up and signed in.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type Download, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { browserLaunchOptions } from './chromium';
import { LocalAccounts } from '../../../data/accounts';
import { createNativeBridge, DbDriver, setTransport } from '../../../data/native';
import { commandKeyValueFiles, SettingsStore } from '../../../data/settings';
import type { Role } from '../../../data/roles';
import {
  beginSetup,
  confirmRecoveryCode,
  finishSetup,
  makeRecoveryCode,
  saveBackupChoice,
  saveOwner,
  saveProfile,
  UsersRepo,
  type OpenStore,
  type StoreEnv,
} from '../../../data/store';
import { invokeCommand } from '../../../data/native';
import { harnessChannel } from '../../../shell/native/channel';
import { startServedHost, webRoot, type ServedHost } from '../../shell/serve';
import { testDist } from './build';
import type { Cloud } from '../../cloud/server';
import { keepOnFailure } from './failures';

export type { ServedHost };

export const repoRoot = path.resolve(webRoot, '..');
export const screensDir = path.join(repoRoot, 'build', 'test-artifacts', 'screens');

// The host serving the test bundle (built once per run by the suite's global set-up).
export function startTestHost(): Promise<ServedHost> {
  return startServedHost(testDist);
}

// The worker's own browser, kept for the whole run by the run's global set-up (browsers.ts), or a
// browser of the file's own when run without it. Closing it closes what the file opened in it.
export async function launchBrowser(): Promise<Browser> {
  const browser = (await workersBrowser()) ?? (await chromium.launch(browserLaunchOptions()));
  const ended = keepOnFailure(async (dir) => {
    const pages = browser.contexts().flatMap((c) => c.pages()).filter((p) => !p.isClosed());
    await Promise.all(
      pages.map(async (p, i) => {
        const name = `page-${i + 1}`;
        const said = (p as Page & { said?: string[] }).said ?? [];
        writeFileSync(path.join(dir, `${name}.txt`), [p.url(), ...said].join('\n') + '\n');
        await p.screenshot({ path: path.join(dir, `${name}.png`), timeout: 5000 });
      }),
    );
  });
  browser.once('disconnected', ended);
  return browser;
}

async function workersBrowser(): Promise<Browser | null> {
  let service: string | undefined;
  try {
    service = inject('vornaBrowsers');
  } catch {
    // not inside a Vitest run
  }
  if (!service) return null;
  const answer = await fetch(`${service}/?worker=${process.env.VITEST_POOL_ID ?? ''}`);
  const text = await answer.text();
  if (!answer.ok) throw new Error(`The run's browser did not start: ${text}`);
  return chromium.connect(text);
}

// The bytes of a finished download: the worker's browser runs in another process, so the file
// is copied here rather than read where the browser put it.
export async function downloaded(download: Download): Promise<Buffer> {
  const copy = path.join(mkdtempSync(path.join(tmpdir(), 'vorna-download-')), 'file');
  await download.saveAs(copy);
  return readFileSync(copy);
}

export interface PageOptions {
  width?: number;
  height?: number;
  // Fetch every screen's code in the quiet moments after the frame is up, as the program does.
  // Off unless asked: a flow waits for the screen it opens either way, and the fetching was a
  // good part of the browser's work for each page.
  preloadScreens?: boolean;
  // The page's opening and closing animations, as most shops see them. Off unless asked: every
  // dialog, menu and panel a flow opens and closes otherwise waits out its animation both ways,
  // about a tenth of the flows' time. The kit's own file keeps them, and the desktop walks always
  // have them.
  motion?: boolean;
}

// A fresh browser context (its own local storage) at the product's window size and time zone.
// Page errors are collected so a flow can assert there were none.
export async function openPage(browser: Browser, options: PageOptions = {}): Promise<Page & { errors: string[] }> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    timezoneId: 'Africa/Lagos',
    locale: 'en-NG',
    reducedMotion: options.motion ? 'no-preference' : 'reduce',
  });
  if (!options.preloadScreens) await context.addInitScript(() => ((window as { __vornaNoPreload?: boolean }).__vornaNoPreload = true));
  const page = (await context.newPage()) as Page & { errors: string[] };
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  // What the page said, kept (its tail) for a failed test's folder.
  const said: string[] = [];
  (page as Page & { said?: string[] }).said = said;
  page.on('console', (m) => said.push(`console.${m.type()}: ${m.text()}`) > 500 && said.shift());
  page.on('pageerror', (e) => said.push(`page error: ${e.stack ?? e.message}`) > 500 && said.shift());
  return page;
}

/**
 * Hands `seen` the name and arguments of every command the page sends to the host, whichever way
 * it goes: as a request of its own or as a message on the page's command socket.
 */
export function onHostCall(page: Page, seen: (cmd: string, args: unknown) => void): void {
  const call = (body: string | Buffer | null | undefined) => {
    try {
      const { cmd, args } = JSON.parse(String(body ?? '{}')) as { cmd?: string; args?: unknown };
      seen(cmd ?? '?', args);
    } catch {
      seen('?', null);
    }
  };
  page.on('request', (r) => {
    if (r.url().endsWith('/__vorna/invoke')) call(r.postData());
  });
  page.on('websocket', (socket) => {
    if (socket.url().includes('/__vorna/socket')) socket.on('framesent', (f) => call(f.payload));
  });
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(screensDir, { recursive: true });
  const file = path.join(screensDir, `${name}.png`);
  // A picture of the screen as it settles, not of a line or panel half way through coming in. A
  // paused or endless animation is not waited for past a moment.
  const settled = page
    .evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => undefined)),
      ),
    )
    .catch(() => undefined);
  await Promise.race([settled, new Promise((r) => setTimeout(r, 2000))]);
  await page.screenshot({ path: file });
  return file;
}

/**
 * The toasts on screen, and for each one what it lies over of what must stay in sight, described by
 * its text: the marked buttons and areas (`data-keep-clear`) of the page, or the whole top dialog or
 * side panel while one is open, and any open menu. Toasts must leave those in sight at every window
 * size. A toast standing aside (hidden while a dialog leaves it no room) is not counted.
 */
export async function toastsOver(page: Page): Promise<{ toasts: number; covered: string[] }> {
  // A new toast slides in, a dialog grows into its place, a stack moves aside: measure once nothing
  // moves, that is no toast or dialog animating and every toast and marked box where it was a
  // quarter second before, however long a loaded machine takes to get there.
  await page.evaluate(() => delete (window as unknown as { toastsAt?: string }).toastsAt);
  await page.waitForFunction(
    () => {
      const w = window as unknown as { toastsAt?: string };
      const moving = Array.from(document.querySelectorAll('[data-toasts], [aria-modal="true"], [data-modal-panel]')).some((el) =>
        el.getAnimations({ subtree: true }).some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity),
      );
      const at = JSON.stringify(
        Array.from(document.querySelectorAll('[data-toast], [data-keep-clear], [aria-modal="true"], [data-modal-panel]')).map((el) => {
          const r = el.getBoundingClientRect();
          return [r.left, r.top, r.right, r.bottom];
        }),
      );
      const still = !moving && at === w.toastsAt;
      w.toastsAt = moving ? undefined : at;
      return still;
    },
    undefined,
    { polling: 250 },
  );
  return page.evaluate(() => {
    const rect = (el: Element) => el.getBoundingClientRect();
    const toasts = Array.from(document.querySelectorAll<HTMLElement>('[data-toast]')).filter(
      (t) => !t.hasAttribute('data-leaving') && t.checkVisibility({ visibilityProperty: true }),
    );
    const modals = document.querySelectorAll('[aria-modal="true"], [data-modal-panel]');
    const top = modals.length ? modals[modals.length - 1] : null;
    const menus = Array.from(document.querySelectorAll('[data-radix-popper-content-wrapper]')).filter((el) => !el.querySelector('[role="tooltip"]'));
    const marked = [...(top ? [top] : Array.from(document.querySelectorAll('[data-keep-clear]'))), ...menus];
    const covered: string[] = [];
    for (const t of toasts) {
      const a = rect(t);
      for (const el of marked) {
        const b = rect(el);
        if (b.width === 0 || b.height === 0) continue;
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
          covered.push(`"${t.textContent?.trim()}" over "${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 40)}"`);
        }
      }
    }
    return { toasts: toasts.length, covered };
  });
}

// ---- the data core run from the test process, on the served host's files and keychain

export function useHostFromNode(host: ServedHost): void {
  setTransport(harnessChannel({ base: host.base, label: 'main', sendOrigin: true }).transport);
}

export function hostSettings(): SettingsStore {
  return new SettingsStore({
    openFile: commandKeyValueFiles(invokeCommand),
    localStorage: null,
    secrets: createNativeBridge(),
    insideShell: true,
    log: () => undefined,
  });
}

export interface Person {
  name: string;
  username: string;
  password: string;
  role: Role;
}

export const BACKUP_PASSWORD = 'backup-pass-1';

export const OWNER: Person = { name: 'Ada Obi', username: 'ada', password: 'Owner-pass-1', role: 'owner' };
export const MANAGER: Person = { name: 'Musa Bello', username: 'musa', password: 'Manage-it-42', role: 'manager' };
export const CASHIER: Person = { name: 'Chika Eze', username: 'chika', password: 'Till-girl-77', role: 'cashier' };

export interface OfflineStoreOptions {
  shopName?: string;
  staff?: Person[];
  // Backups go here, with the backup password remembered (automatic and on-close backups armed).
  backupFolder?: string;
  // Runs with the store still open, before it is closed for the page (seed rows here).
  seed?: (store: OpenStore, env: StoreEnv) => Promise<void>;
}

export interface OfflineStore {
  storeId: string;
  recoveryCode: string;
  people: Person[];
}

// Sets up an offline store on the host exactly as the set-up wizard does, adds the staff, and
// closes it again so the page opens it as on any start.
export async function setUpOfflineStore(host: ServedHost, options: OfflineStoreOptions = {}): Promise<OfflineStore> {
  useHostFromNode(host);
  const bridge = createNativeBridge();
  const settings = hostSettings();
  await settings.load();
  const env: StoreEnv = { bridge, settings, makeDriver: () => new DbDriver() };
  let s = await beginSetup(env);
  s = await saveProfile(env, s, { name: options.shopName ?? 'Mama Put Stores', phone: '0803 555 0101', address: '12 Allen Avenue' });
  s = await saveOwner(env, s, { name: OWNER.name, username: OWNER.username, password: OWNER.password, confirm: OWNER.password });
  const made = await makeRecoveryCode(env, s);
  s = await confirmRecoveryCode(env, made.state);
  s = await saveBackupChoice(
    env,
    s,
    options.backupFolder
      ? { folder: options.backupFolder, password: BACKUP_PASSWORD, confirm: BACKUP_PASSWORD }
      : { skip: true },
  );
  const { store } = await finishSetup(env, s);
  const staff = options.staff ?? [MANAGER, CASHIER];
  try {
    const accounts = new LocalAccounts({ repo: new UsersRepo(store.driver), hasher: bridge.hasher });
    for (const p of staff) await accounts.createUser({ name: p.name, username: p.username, password: p.password, role: p.role });
    if (options.seed) await options.seed(store, env);
  } finally {
    await bridge.dbClose();
  }
  return { storeId: store.identity.storeId, recoveryCode: made.code, people: [OWNER, ...staff] };
}

// Signs a person in on the page through the store provider's own sign-in (real password check),
// without depending on how the sign-in screen looks. Only the test bundle has this hook.
export async function signIn(page: Page, who: Pick<Person, 'username' | 'password'>): Promise<void> {
  await page.waitForFunction(() => {
    const t = (window as unknown as { __vornaTest?: { ready(): boolean } }).__vornaTest;
    return !!t && t.ready();
  });
  const message = await page.evaluate(
    ([u, p]) => (window as unknown as { __vornaTest: { signIn(u: string, p: string): Promise<string | null> } }).__vornaTest.signIn(u, p),
    [who.username, who.password] as const,
  );
  if (message) throw new Error(`Sign-in refused: ${message}`);
}

// Opens the page on a path and signs in; answers once the frame's navigation is on screen.
export async function openSignedIn(page: Page, host: ServedHost, who: Pick<Person, 'username' | 'password'>, hashPath = '/'): Promise<void> {
  await page.goto(`${host.base}/#${hashPath}`);
  await signIn(page, who);
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

// A page of its own with this person signed in at the path (what a file's shared window opens).
export async function signedInPage(
  browser: Browser,
  host: ServedHost,
  who: Pick<Person, 'username' | 'password'>,
  hashPath = '/',
): Promise<Page & { errors: string[] }> {
  const page = await openPage(browser);
  await openSignedIn(page, host, who, hashPath);
  return page;
}

// The page forgets what it has read from the store, so the next screen reads it as a newly opened
// page does rather than showing the old copy until its next periodic look (test bundle only).
export async function forgetLoadedData(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __vornaTest: { forgetLoadedData(): void } }).__vornaTest.forgetLoadedData());
}

// Makes the screen on view throw while drawing (test bundle only).
export async function crashScreen(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __vornaTest: { crash(): void } }).__vornaTest.crash());
}

export function hashPath(page: Page): string {
  const url = new URL(page.url());
  return url.hash.replace(/^#/, '') || '/';
}

// One host-only or native command from the test process, on the served host.
export async function hostCommand<T = unknown>(host: ServedHost, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  useHostFromNode(host);
  return (await invokeCommand(cmd, args)) as T;
}

// Changes the install record in the host's settings file (the page reads it when it loads).
export async function patchInstall(host: ServedHost, patch: Record<string, unknown>): Promise<void> {
  useHostFromNode(host);
  const settings = hostSettings();
  const current = await settings.load();
  await settings.save({ install: { ...current.install, ...patch } });
}

export interface LinkedStore {
  cloud: Cloud;
  email: string;
  password: string;
  businessId: string;
}

// A computer linked to a Vorna account on the cloud stand-in: the stand-in runs on a free port
// with one account and one business, and the host's settings and keychain hold a signed-in
// session pointed at it, as after a sign-in. Close `cloud` in afterAll.
export async function setUpLinkedStore(
  host: ServedHost,
  options: { email?: string; name?: string; businessName?: string } = {},
): Promise<LinkedStore> {
  // The stand-in and all it serves load only for the files that link a computer.
  const { startCloud } = await import('../../cloud/server');
  const cloud = await startCloud({ port: 0 });
  const email = options.email ?? 'ada@shop.example';
  const password = 'Cloud-pass-12';
  const user = cloud.state.addUser({ email, password, name: options.name ?? 'Ada Obi' });
  const business = cloud.state.addBusiness(user, { name: options.businessName ?? 'Mama Put Stores' });
  const tokens = cloud.state.signIn(email);
  useHostFromNode(host);
  const settings = hostSettings();
  await settings.load();
  await settings.save({
    apiBaseUrl: cloud.apiBase,
    install: { mode: 'linked' },
    businessId: business.id,
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
  });
  await settings.flush();
  return { cloud, email, password, businessId: business.id };
}

// Opens a linked computer's page and waits out its first sync (the frame's navigation shows once
// the local copy is filled), then turns down the PIN offer if it comes, so the flow starts on the
// frame itself.
export async function openLinkedFrame(page: Page, host: ServedHost): Promise<void> {
  const mayOffer = pinOfferMayCome(host);
  await page.goto(`${host.base}/#/`);
  await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 90_000 });
  if (mayOffer) await turnDownPinOffer(page);
}

// The first-run PIN offer comes once per computer: a page makes it only while no PIN is set and
// none was offered before (it notes the offer in the host's settings file as it makes it). Asked
// before a page loads, this tells whether that page may offer it, so a flow that opens many pages
// does not sit out the wait each time.
export function pinOfferMayCome(host: ServedHost): boolean {
  let settings: { pinPrompted?: boolean; pinHash?: string } = {};
  try {
    settings = JSON.parse(readFileSync(path.join(host.dataDir, 'vorna-desktop-store.json'), 'utf8'))?.settings ?? {};
  } catch {
    // no settings file yet: nothing has been offered
  }
  return !settings.pinPrompted && !settings.pinHash;
}

// Turns down the PIN offer on a linked page that makes it (see pinOfferMayCome): it comes once the
// first sync is in, however long a loaded machine takes to get there, so this waits for it rather
// than for a guessed time, and a page that never makes it fails here, where it shows.
export async function turnDownPinOffer(page: Page): Promise<void> {
  const offer = page.getByRole('dialog', { name: 'Set a PIN' });
  await offer.getByRole('button', { name: 'Not now' }).click({ timeout: 90_000 });
  await offer.waitFor({ state: 'detached' });
}
