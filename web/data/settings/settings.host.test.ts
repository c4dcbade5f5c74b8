// The settings over the real store file and the real keychain, through the command host.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { createNativeBridge } from '../native/bridge';
import { invokeCommand } from '../native/invoke';
import { setTransport } from '../native/transport';
import { startHost, type Host } from '../../test/support/host';
import { MemoryLocalStorage } from '../../test/support/memory-kv';
import { commandKeyValueFiles } from './kv';
import { SETTINGS_FILE, SettingsStore } from './settings';

const root = mkdtempSync(path.join(tmpdir(), 'vorna-settings-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));

// Each case is one run of the program: a fresh host over the same data folder.
async function run<T>(work: (host: Host, store: SettingsStore) => Promise<T>): Promise<T> {
  const host = await startHost({ root });
  setTransport(host.transport);
  try {
    const store = new SettingsStore({
      openFile: commandKeyValueFiles(invokeCommand),
      localStorage: new MemoryLocalStorage(),
      secrets: createNativeBridge(),
      insideShell: true,
      log: () => undefined,
    });
    return await work(host, store);
  } finally {
    setTransport(null);
    await host.close();
  }
}

const file = () => path.join(root, 'data', 'com.vorna.desktop', 'vorna', SETTINGS_FILE);
const onDisk = () => JSON.parse(readFileSync(file(), 'utf8')) as Record<string, unknown>;

describe('settings in the shell store file and the keychain', () => {
  it('moves tokens left in the file by an earlier run into the keychain, and reads them back next start', async () => {
    mkdirSync(path.dirname(file()), { recursive: true });
    writeFileSync(file(), JSON.stringify({ settings: { accessToken: 'tok-a', refreshToken: 'tok-r', lockMinutes: 20 }, other: 1 }));
    await run(async (host, store) => {
      expect(await store.load()).toEqual({ accessToken: 'tok-a', refreshToken: 'tok-r', lockMinutes: 20 });
      expect(await host.invoke('secret_get', { name: 'session-refresh-token' })).toBe('tok-r');
    });
    expect(onDisk()).toEqual({ settings: { lockMinutes: 20 }, other: 1 });
    await run(async (_h, store) => {
      expect(await store.load()).toEqual({ lockMinutes: 20, accessToken: 'tok-a', refreshToken: 'tok-r' });
      expect(store.tokensInKeychain).toBe(true);
      await store.clearSession();
      expect(await invokeCommand('secret_get', { name: 'session-access-token' })).toBeNull();
    });
    expect(readFileSync(file(), 'utf8')).not.toContain('tok-');
    await run(async (_h, store) => {
      expect(await store.load()).toEqual({ lockMinutes: 20 });
    });
  });

  it('leaves a corrupt settings file alone and carries on with an empty record', async () => {
    writeFileSync(file(), '{"settings": {"lockMinutes": 3');
    await run(async (_h, store) => {
      expect(await store.load()).toEqual({});
      await store.save({ lockMinutes: 7 });
      expect(store.get().lockMinutes).toBe(7);
    });
    expect(readFileSync(file(), 'utf8')).toBe('{"settings": {"lockMinutes": 3');
    expect(existsSync(file())).toBe(true);
  });
});
