import { createNativeBridge, type NativeBridge } from '../native/bridge';
import { isInsideShell } from '../native/shell';
import { invokeCommand } from '../native/invoke';
import { commandKeyValueFiles, type KeyValueFile, type LocalStorageLike, type OpenKeyValueFile } from './kv';
import type { Settings } from './types';

export const SETTINGS_FILE = 'vorna-desktop-store.json';
export const SETTINGS_KEY = 'settings';
export const ACCESS_TOKEN_SECRET = 'session-access-token';
export const REFRESH_TOKEN_SECRET = 'session-refresh-token';

export const DEFAULT_LOCK_MINUTES = 15;
export const MAX_LOCK_MINUTES = 1440;

export function normalizeLockMinutes(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 1) return DEFAULT_LOCK_MINUTES;
  return Math.min(Math.floor(value), MAX_LOCK_MINUTES);
}

export type SessionSecrets = Pick<NativeBridge, 'secretGet' | 'secretSet' | 'secretDelete'>;

export interface SettingsDeps {
  // The shell's store file; null when the page has none (outside the shell).
  openFile: OpenKeyValueFile | null;
  localStorage: LocalStorageLike | null;
  secrets: SessionSecrets | null;
  // Only inside the desktop shell is there a keychain to hold the session.
  insideShell: boolean;
  log: (message: string, error: unknown) => void;
}

function pageLocalStorage(): LocalStorageLike | null {
  try {
    const ls = (globalThis as { localStorage?: LocalStorageLike }).localStorage;
    return ls ?? null;
  } catch {
    return null;
  }
}

// The page's storage, reached only when a read or write falls back to it. The first touch of
// `localStorage` makes the browser load the origin's whole storage area, a blocking round trip
// that took 100-300 ms on a busy machine; made while this module loads, it sat on every start's
// way to the sign-in screen even though the settings file answers inside the shell.
const lazyLocalStorage: LocalStorageLike = {
  getItem: (key) => pageLocalStorage()?.getItem(key) ?? null,
  setItem: (key, value) => pageLocalStorage()?.setItem(key, value),
};

function defaultDeps(): SettingsDeps {
  return {
    // The shell's store plugin answers on the same command channel as every native command.
    openFile: isInsideShell() ? commandKeyValueFiles(invokeCommand) : null,
    localStorage: lazyLocalStorage,
    secrets: createNativeBridge(),
    insideShell: isInsideShell(),
    log: (message, error) => console.warn(message, error),
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function withoutUndefined(record: Settings): Settings {
  const out: Settings = {};
  for (const [k, v] of Object.entries(record)) if (v !== undefined) out[k] = v;
  return out;
}

// Session tokens are never written anywhere in clear: the keychain holds them, and when it
// cannot they live only as long as this page.
function withoutTokens(record: Settings): Settings {
  const { accessToken: _a, refreshToken: _r, ...rest } = record;
  void _a;
  void _r;
  return rest;
}

function hasToken(record: Settings): boolean {
  return typeof record.accessToken === 'string' || typeof record.refreshToken === 'string';
}

// What the start-up call read for the settings: the record under SETTINGS_KEY of SETTINGS_FILE
// (undefined or null when absent), or why the file could not be read; and the session's entries
// of the keychain, or why they could not be read.
export interface StartRead {
  file: { value: unknown } | { error: string };
  session?: { values: Record<string, string | null | undefined> } | { error: string };
}

// The two session entries the start-up call reads from the keychain.
export const SESSION_SECRETS = [ACCESS_TOKEN_SECRET, REFRESH_TOKEN_SECRET];

export class SettingsStore {
  private record: Settings = {};
  private chain: Promise<void> = Promise.resolve();
  private file: Promise<KeyValueFile> | null = null;
  private deps: SettingsDeps;
  private startup: Promise<Settings> | null = null;
  tokensInKeychain = false;

  constructor(deps: Partial<SettingsDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  // The shell binds its store file here before the first load.
  configure(deps: Partial<SettingsDeps>): void {
    this.deps = { ...this.deps, ...deps };
    this.file = null;
    this.startup = null;
  }

  get(): Settings {
    return this.record;
  }

  // The one load at start-up, shared by everything that needs the settings first (see
  // `loadSettingsAtStart`, which also applies the stored API base).
  loadOnce(): Promise<Settings> {
    if (!this.startup) this.startup = this.load();
    return this.startup;
  }

  // The start-up load from what a native call already read: the file's record (or why it could
  // not be read) and the keychain's two session entries. Takes the place of `loadOnce`'s own reads.
  loadFrom(read: Promise<StartRead>): Promise<Settings> {
    if (!this.startup) this.startup = read.then((r) => this.load(r), () => this.load());
    return this.startup;
  }

  async load(pre?: StartRead): Promise<Settings> {
    let stored: Settings;
    if (pre && 'value' in pre.file) {
      stored = isPlainObject(pre.file.value) ? (pre.file.value as Settings) : {};
    } else if (pre) {
      stored = this.readLocal();
    } else {
      try {
        const file = await this.openFile();
        const value = await file.get(SETTINGS_KEY);
        stored = isPlainObject(value) ? (value as Settings) : {};
      } catch {
        stored = this.readLocal();
      }
    }
    this.record = withoutUndefined(structuredClone(stored));

    if (hasToken(stored)) {
      // An earlier run left the session in the file: hand it to the keychain and take the clear
      // copy off the disk whether or not the keychain took it.
      this.tokensInKeychain = await this.moveTokens(this.record);
      await this.enqueue(() => this.persist());
    } else if (this.deps.insideShell && this.deps.secrets) {
      const secrets = this.deps.secrets;
      try {
        const session = pre?.session;
        if (session && 'error' in session) throw session.error;
        const [access, refresh] = session
          ? [session.values[ACCESS_TOKEN_SECRET], session.values[REFRESH_TOKEN_SECRET]]
          : await Promise.all([secrets.secretGet(ACCESS_TOKEN_SECRET), secrets.secretGet(REFRESH_TOKEN_SECRET)]);
        this.tokensInKeychain = true;
        const found: Settings = {};
        if (typeof access === 'string' && access) found.accessToken = access;
        if (typeof refresh === 'string' && refresh) found.refreshToken = refresh;
        this.record = { ...this.record, ...found };
      } catch (e) {
        this.deps.log('Could not read the session from the keychain:', e);
      }
    }
    return this.record;
  }

  // Visible to every reader at once; the returned promise settles once this save was written
  // (or given up on: storage failures never reject).
  save(patch: Partial<Settings>): Promise<void> {
    this.record = withoutUndefined({ ...this.record, ...patch });
    const touchesTokens = 'accessToken' in patch || 'refreshToken' in patch;
    return this.enqueue(async () => {
      if (touchesTokens) this.tokensInKeychain = await this.moveTokens(this.record);
      await this.persist();
    });
  }

  setSession(accessToken: string, refreshToken: string): Promise<void> {
    return this.save({ accessToken, refreshToken });
  }

  clearSession(): Promise<void> {
    return this.save({ accessToken: undefined, refreshToken: undefined });
  }

  accessToken(): string | null {
    const t = this.record.accessToken;
    return typeof t === 'string' && t ? t : null;
  }

  // Settles after every save queued so far has been written.
  flush(): Promise<void> {
    return this.enqueue(async () => undefined);
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(step).catch(() => undefined);
    this.chain = next;
    return next;
  }

  private openFile(): Promise<KeyValueFile> {
    const open = this.deps.openFile;
    if (!open) return Promise.reject(new Error('No store file outside the desktop shell'));
    if (!this.file) {
      const opening = open(SETTINGS_FILE, { autoSave: true });
      this.file = opening;
      // A file that could not be opened is tried again by the next save.
      opening.catch(() => {
        if (this.file === opening) this.file = null;
      });
    }
    return this.file;
  }

  private readLocal(): Settings {
    try {
      const text = this.deps.localStorage?.getItem(SETTINGS_FILE);
      if (!text) return {};
      const value: unknown = JSON.parse(text);
      return isPlainObject(value) ? (value as Settings) : {};
    } catch {
      return {};
    }
  }

  private async persist(): Promise<void> {
    const data = withoutTokens(this.record);
    try {
      const file = await this.openFile();
      await file.set(SETTINGS_KEY, data);
      await file.save();
    } catch {
      try {
        this.deps.localStorage?.setItem(SETTINGS_FILE, JSON.stringify(data));
      } catch {
        // Nowhere left to write; the record in memory still holds the change.
      }
    }
  }

  private async moveTokens(record: Settings): Promise<boolean> {
    const secrets = this.deps.secrets;
    if (!this.deps.insideShell || !secrets) return false;
    try {
      for (const [name, value] of [
        [ACCESS_TOKEN_SECRET, record.accessToken],
        [REFRESH_TOKEN_SECRET, record.refreshToken],
      ] as const) {
        if (typeof value === 'string' && value) await secrets.secretSet(name, value);
        else await secrets.secretDelete(name);
      }
      return true;
    } catch (e) {
      this.deps.log('Keychain unavailable, keeping the session in memory for this run:', e);
      return false;
    }
  }
}

// The page's one settings store.
export const settingsStore = new SettingsStore();
