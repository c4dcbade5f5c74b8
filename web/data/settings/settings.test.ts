import { afterEach, describe, expect, it } from 'vitest';
import {
  currentApiBase,
  BUILD_SETTINGS,
  displayPhone,
  loadSettingsAtStart,
  resetApiBase,
  setApiUrl,
  supportContactLines,
  supportMailLink,
  telLink,
  chatLink,
  openSupportLine,
  type OpenLinkDeps,
} from './api';
import { MemoryKeyValueFiles, MemoryLocalStorage } from '../../test/support/memory-kv';
import type { OpenKeyValueFile } from './kv';
import { normalizeLockMinutes, SETTINGS_FILE, SettingsStore, type SessionSecrets } from './settings';

function memorySecrets(): SessionSecrets & { items: Map<string, string>; fail: boolean } {
  const items = new Map<string, string>();
  const s = {
    items,
    fail: false,
    async secretGet(name: string) {
      if (s.fail) throw 'Keychain error: no service';
      return items.get(name) ?? null;
    },
    async secretSet(name: string, value: string) {
      if (s.fail) throw 'Keychain error: no service';
      items.set(name, value);
      return null;
    },
    async secretDelete(name: string) {
      if (s.fail) throw 'Keychain error: no service';
      items.delete(name);
      return null;
    },
  };
  return s;
}

function setup() {
  const files = new MemoryKeyValueFiles();
  const local = new MemoryLocalStorage();
  const secrets = memorySecrets();
  const logs: string[] = [];
  const make = () =>
    new SettingsStore({
      openFile: files.open,
      localStorage: local,
      secrets,
      insideShell: true,
      log: (m) => logs.push(m),
    });
  const stored = () => files.files.get(SETTINGS_FILE)?.get('settings') as Record<string, unknown> | undefined;
  return { files, local, secrets, logs, make, stored };
}

describe('settings record', () => {
  it('shows a save at once and writes saves in call order, each carrying every earlier patch', async () => {
    const { files, make, stored } = setup();
    const written: unknown[] = [];
    const slowOpen: OpenKeyValueFile = async (name, o) => {
      const f = await files.open(name, o);
      return {
        ...f,
        set: async (k, v) => {
          await new Promise((r) => setTimeout(r, 5));
          written.push(structuredClone(v));
          await f.set(k, v);
        },
      };
    };
    const s = make();
    s.configure({ openFile: slowOpen });
    await s.load();
    const a = s.save({ lockMinutes: 5 });
    const b = s.save({ businessId: 'b1' });
    expect(s.get()).toMatchObject({ lockMinutes: 5, businessId: 'b1' });
    await Promise.all([a, b]);
    expect(written).toEqual([
      { lockMinutes: 5, businessId: 'b1' },
      { lockMinutes: 5, businessId: 'b1' },
    ]);
    expect(stored()).toEqual({ lockMinutes: 5, businessId: 'b1' });
    expect(await make().load()).toEqual({ lockMinutes: 5, businessId: 'b1' });
  });

  it('falls back to local storage when the store file cannot be used, and never rejects', async () => {
    const { files, local, make } = setup();
    files.fail = 'Store file is not valid JSON';
    const s = make();
    expect(await s.load()).toEqual({});
    await expect(s.save({ lockMinutes: 9 })).resolves.toBeUndefined();
    expect(JSON.parse(local.getItem(SETTINGS_FILE) as string)).toEqual({ lockMinutes: 9 });
    expect(await make().load()).toEqual({ lockMinutes: 9 });

    local.setItem(SETTINGS_FILE, '{broken');
    expect(await make().load()).toEqual({});
    const nowhere = new SettingsStore({ openFile: null, localStorage: null, secrets: null, insideShell: false });
    await expect(nowhere.save({ lockMinutes: 2 })).resolves.toBeUndefined();
    expect(nowhere.get().lockMinutes).toBe(2);
  });

  it('keeps the session in the keychain and never in the file', async () => {
    const { secrets, make, stored } = setup();
    const s = make();
    await s.load();
    await s.setSession('acc-1', 'ref-1');
    expect(s.tokensInKeychain).toBe(true);
    expect(secrets.items.get('session-access-token')).toBe('acc-1');
    expect(stored()).toEqual({});
    expect(s.accessToken()).toBe('acc-1');

    const again = make();
    expect(await again.load()).toEqual({ accessToken: 'acc-1', refreshToken: 'ref-1' });
    await again.clearSession();
    expect(again.accessToken()).toBeNull();
    expect([...secrets.items.keys()]).toEqual([]);
    expect(stored()).toEqual({});
  });

  it('moves an earlier run’s tokens from the file to the keychain at start', async () => {
    const { files, secrets, make, stored } = setup();
    files.files.set(SETTINGS_FILE, new Map([['settings', { accessToken: 'old-a', refreshToken: 'old-r', lockMinutes: 20 }]]));
    const s = make();
    expect(await s.load()).toEqual({ accessToken: 'old-a', refreshToken: 'old-r', lockMinutes: 20 });
    expect(secrets.items.get('session-refresh-token')).toBe('old-r');
    expect(stored()).toEqual({ lockMinutes: 20 });
  });

  it('with the keychain failing keeps tokens for this run only, in memory', async () => {
    const { secrets, local, make, stored, logs, files } = setup();
    secrets.fail = true;
    const s = make();
    await s.load();
    expect(logs).toEqual(['Could not read the session from the keychain:']);
    await s.setSession('acc-2', 'ref-2');
    expect(s.tokensInKeychain).toBe(false);
    expect(s.accessToken()).toBe('acc-2');
    expect(JSON.stringify(stored())).not.toContain('acc-2');
    expect(local.getItem(SETTINGS_FILE)).toBeNull();
    // An older file with tokens in clear loses them even when the keychain cannot take them.
    files.files.set(SETTINGS_FILE, new Map([['settings', { accessToken: 'old-a' }]]));
    const next = make();
    expect((await next.load()).accessToken).toBe('old-a');
    expect(stored()).toEqual({});
    expect(await make().load()).toEqual({});
  });

  it('outside the shell never reaches for the keychain', async () => {
    const { secrets, make, stored } = setup();
    const s = make();
    s.configure({ insideShell: false });
    await s.load();
    await s.setSession('a', 'r');
    expect(secrets.items.size).toBe(0);
    expect(stored()).toEqual({});
    expect(s.accessToken()).toBe('a');
  });

  it('touches the page storage only when a read or write falls back to it', async () => {
    // The first touch of the page's storage blocks the page while the browser loads it.
    const local = new MemoryLocalStorage();
    let touched = 0;
    const had = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => (touched++, local) });
    try {
      const { files } = setup();
      const s = new SettingsStore({ openFile: files.open, secrets: null, insideShell: true });
      await s.loadFrom(Promise.resolve({ file: { value: { lockMinutes: 4 } } }));
      await s.save({ lockMinutes: 6 });
      expect(touched).toBe(0);

      files.fail = 'Store file is not valid JSON';
      await s.save({ lockMinutes: 7 });
      expect(touched).toBeGreaterThan(0);
      expect(JSON.parse(local.getItem(SETTINGS_FILE) as string)).toEqual({ lockMinutes: 7 });
      const fallback = new SettingsStore({ openFile: files.open, secrets: null, insideShell: true });
      expect(await fallback.load({ file: { error: 'unreadable' } })).toEqual({ lockMinutes: 7 });
    } finally {
      if (had) Object.defineProperty(globalThis, 'localStorage', had);
      else delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });

  it.each([
    ['abc', 15], [0, 15], [-5, 15], [2.9, 2], [5000, 1440], [NaN, 15], [undefined, 15], [30, 30],
  ])('lockMinutes %j reads as %j', (value, minutes) => {
    expect(normalizeLockMinutes(value)).toBe(minutes);
  });
});

describe('API base and support contacts', () => {
  afterEach(() => resetApiBase());

  it('stores and uses a new API base without its trailing slashes', async () => {
    const { make, stored } = setup();
    const s = make();
    expect(currentApiBase()).toBe(BUILD_SETTINGS.apiBase);
    await setApiUrl('https://api.example.test/api/v1///', s);
    expect(currentApiBase()).toBe('https://api.example.test/api/v1');
    expect(stored()).toEqual({ apiBaseUrl: 'https://api.example.test/api/v1' });
    resetApiBase();
    const restarted = make();
    expect(await loadSettingsAtStart(restarted)).toBe(await loadSettingsAtStart(restarted));
    expect(currentApiBase()).toBe('https://api.example.test/api/v1');
  });

  it('formats phones and links', () => {
    expect(displayPhone('+234-801 234-5678')).toBe('+234 801 234 5678');
    expect(displayPhone('0801 234 5678')).toBe('0801 234 5678');
    expect(telLink('+234 (801) 234-5678')).toBe('tel:+2348012345678');
    expect(chatLink('+234 801 234 5678')).toBe('https://wa.me/2348012345678');
  });

  it('cuts a long support mail body to 1800 characters before encoding', () => {
    const link = supportMailLink('help@example.test', 'x'.repeat(5000));
    const body = decodeURIComponent(link.split('&body=')[1]);
    expect(link.startsWith('mailto:help@example.test?subject=Help%20with%20Vorna%20desktop&body=')).toBe(true);
    expect(body).toHaveLength(1800);
    expect(body.startsWith('Hello Vorna support,\n\nWhat happened:\n\n\n\n---\nxxx')).toBe(true);
  });

  it('joins call and chat when the numbers are the same', () => {
    expect(supportContactLines({ email: 'h@e.t', phone: '+2348012345678' }).map((l) => [l.label, l.href, l.failMessage])).toEqual([
      ['Email:', 'mailto:h@e.t', 'Could not open your email app. Write to h@e.t.'],
      ['Call / WhatsApp:', 'https://wa.me/2348012345678', 'Call or message +234 801 234 5678 on WhatsApp.'],
    ]);
    expect(supportContactLines({ phone: '0801', whatsApp: '0802' }).map((l) => [l.label, l.href])).toEqual([
      ['Call:', 'tel:0801'],
      ['WhatsApp:', 'https://wa.me/0802'],
    ]);
  });

  it('opens support links through the shell, or in the page outside it, and says what to do when that fails', async () => {
    const [mail, chat] = supportContactLines({ email: 'h@e.t', phone: '+2348012345678' });
    const seen: string[] = [];
    const errors: string[] = [];
    const deps = (over: Partial<OpenLinkDeps>): OpenLinkDeps => ({
      insideShell: false,
      openUrl: async (u) => void seen.push(`opener ${u}`),
      navigate: (u) => void seen.push(`navigate ${u}`),
      openWindow: (u) => (seen.push(`window ${u}`), {}),
      ...over,
    });
    const onError = (m: string) => void errors.push(m);

    await openSupportLine(mail, onError, deps({ insideShell: true }));
    await openSupportLine(mail, onError, deps({}));
    await openSupportLine(chat, onError, deps({}));
    expect(seen).toEqual(['opener mailto:h@e.t', 'navigate mailto:h@e.t', 'window https://wa.me/2348012345678']);
    expect(errors).toEqual([]);

    await openSupportLine(mail, onError, deps({ insideShell: true, openUrl: async () => Promise.reject('No handler for mailto') }));
    await openSupportLine(chat, onError, deps({ openWindow: () => null }));
    expect(errors).toEqual(['Could not open your email app. Write to h@e.t.', 'Call or message +234 801 234 5678 on WhatsApp.']);
  });
});
