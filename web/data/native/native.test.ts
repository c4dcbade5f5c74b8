import { describe, expect, it } from 'vitest';
import { createNativeBridge, type NativeBridge } from './bridge';
import { ConnectivityMonitor, type ConnectivityTimers } from './connectivity';
import {
  errorText,
  isOfflineUnavailable,
  isStoreNotReady,
  OfflineUnavailableError,
  StoreNotReadyError,
} from './errors';
import { bumpQueryScope, isStoreOpening, queryScopeKey, setQueryScope, setStoreOpening } from './scope';

describe('NativeBridge', () => {
  const calls: Array<[string, unknown]> = [];
  const bridge = createNativeBridge(async (name, args) => {
    calls.push([name, args]);
    return `answer:${name}`;
  });
  const cases: Array<[string, (b: NativeBridge) => Promise<unknown>, string, unknown]> = [
    ['hash', (b) => b.hasher.hash('pw'), 'hash_password', { password: 'pw' }],
    ['verify', (b) => b.hasher.verify('pw', 'h'), 'verify_password', { password: 'pw', hash: 'h' }],
    ['secretGetOrCreate', (b) => b.secretGetOrCreate('n'), 'secret_get_or_create', { name: 'n' }],
    ['secretSet', (b) => b.secretSet('n', 'v'), 'secret_set', { name: 'n', value: 'v' }],
    ['dbOpen', (b) => b.dbOpen('a.db', 'k'), 'db_open', { path: 'a.db', key: 'k' }],
    ['dbClose', (b) => b.dbClose(), 'db_close', undefined],
    ['dbRenameFile', (b) => b.dbRenameFile('a', 'b'), 'db_rename_file', { from: 'a', to: 'b' }],
    ['recoveryUnwrap', (b) => b.recoveryUnwrap('c', 'x'), 'recovery_unwrap', { code: 'c', blob: 'x' }],
    [
      'backupCreate',
      (b) => b.backupCreate({ dir: '/d', passphrase: 'p', name: 'a.db', key: 'k', storeName: 'S' }),
      'backup_create',
      { dir: '/d', passphrase: 'p', name: 'a.db', key: 'k', storeName: 'S' },
    ],
    ['backupRestore', (b) => b.backupRestore('/f', 'p', 'a.db'), 'backup_restore', { path: '/f', passphrase: 'p', name: 'a.db' }],
    ['pickFile', (b) => b.pickFile('t', ['vbk']), 'pick_file', { title: 't', extensions: ['vbk'] }],
    ['saveFileText default', (b) => b.saveFileText('r', 'x'), 'save_file_text', { suggestedName: 'r', contents: 'x', extension: 'csv' }],
    ['saveFileText txt', (b) => b.saveFileText('r', 'x', 'txt'), 'save_file_text', { suggestedName: 'r', contents: 'x', extension: 'txt' }],
    ['closeGuardSet', (b) => b.closeGuardSet(true), 'close_guard_set', { enabled: true }],
    ['appExit', (b) => b.appExit(), 'app_exit', undefined],
  ];
  it.each(cases)('%s sends its command and hands the answer back', async (_, call, cmd, args) => {
    calls.length = 0;
    await expect(call(bridge)).resolves.toBe(`answer:${cmd}`);
    expect(calls).toEqual([[cmd, args]]);
  });

  it('passes a native failure through unchanged', async () => {
    const b = createNativeBridge(() => Promise.reject('Wrong recovery code'));
    await expect(b.recoveryUnwrap('x', 'y')).rejects.toBe('Wrong recovery code');
  });
});

describe('errors', () => {
  it('recognise the classes and bare objects carrying the marker', () => {
    expect(isStoreNotReady(new StoreNotReadyError())).toBe(true);
    expect(isStoreNotReady({ storeNotReady: true })).toBe(true);
    expect(isStoreNotReady({ storeNotReady: 'yes' })).toBe(false);
    expect(isStoreNotReady(null)).toBe(false);
    expect(isOfflineUnavailable({ offlineUnavailable: true, message: 'x' })).toBe(true);
    expect(isOfflineUnavailable(new StoreNotReadyError())).toBe(false);
    expect(new OfflineUnavailableError().message).toBe('This needs an internet connection.');
    expect(new StoreNotReadyError().name).toBe('StoreNotReadyError');
    expect(new StoreNotReadyError().message).toBe('Your store is still opening.');
  });

  it.each([
    ['Wrong passphrase', 'Wrong passphrase'],
    [new Error('Database is not open'), 'Database is not open'],
    [42, '42'],
    [null, 'null'],
  ])('errorText(%s) is %j', (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});

describe('query scope and store-opening flag', () => {
  it('bumps the generation only when an id changes, or when asked', () => {
    expect(queryScopeKey()).toBe('||0');
    setQueryScope({ userId: 'u1', businessId: null });
    expect(queryScopeKey()).toBe('u1||1');
    setQueryScope({ userId: 'u1' });
    expect(queryScopeKey()).toBe('u1||1');
    setQueryScope({ userId: 'u1', businessId: 'b' });
    expect(queryScopeKey()).toBe('u1|b|2');
    bumpQueryScope();
    expect(queryScopeKey()).toBe('u1|b|3');
    expect(isStoreOpening()).toBe(false);
    setStoreOpening(true);
    expect(isStoreOpening()).toBe(true);
    setStoreOpening(false);
  });
});

describe('ConnectivityMonitor', () => {
  function setup(opts: { online?: boolean; probe?: () => Promise<boolean> } = {}) {
    let navOnline = opts.online ?? true;
    const timers: Array<{ fn: () => void; cleared: boolean }> = [];
    const fakeTimers: ConnectivityTimers = {
      setInterval: (fn) => {
        const t = { fn, cleared: false };
        timers.push(t);
        return t;
      },
      clearInterval: (h) => {
        (h as { cleared: boolean }).cleared = true;
      },
    };
    const windowListeners = new Map<string, () => void>();
    let probes = 0;
    const m = new ConnectivityMonitor({
      navigatorOnline: () => navOnline,
      timers: fakeTimers,
      probe: async () => {
        probes++;
        return opts.probe ? opts.probe() : true;
      },
      addWindowListener: (type, fn) => {
        windowListeners.set(type, fn);
        return () => windowListeners.delete(type);
      },
    });
    const seen: boolean[] = [];
    m.subscribe((v) => seen.push(v));
    return {
      m,
      seen,
      timers,
      windowListeners,
      probes: () => probes,
      setOnline: (v: boolean) => {
        navOnline = v;
      },
      live: () => timers.filter((t) => !t.cleared),
    };
  }

  it('starts one probe timer for repeated failures and stops it on success, emitting each change once', async () => {
    const s = setup();
    s.m.start();
    s.m.reportFailure();
    s.m.reportFailure();
    expect(s.live()).toHaveLength(1);
    expect(s.m.isOnline()).toBe(false);
    s.m.reportSuccess();
    s.m.reportSuccess();
    expect(s.live()).toHaveLength(0);
    expect(s.seen).toEqual([false, true]);
  });

  it('is offline whatever the probe says while the navigator is offline, and the timer does not probe', async () => {
    const s = setup({ online: false });
    s.m.start();
    expect(s.m.isOnline()).toBe(false);
    expect(s.m.isDefinitelyOffline()).toBe(true);
    s.m.reportFailure();
    s.live()[0].fn();
    await Promise.resolve();
    expect(s.probes()).toBe(0);
    await expect(s.m.probeNow()).resolves.toBe(false);
    expect(s.m.isOnline()).toBe(false);
  });

  it('does not start a second probe while one is running', async () => {
    let release!: (v: boolean) => void;
    const s = setup({ probe: () => new Promise<boolean>((r) => (release = r)) });
    s.m.start();
    s.m.reportFailure();
    const first = s.m.probeNow();
    await expect(s.m.probeNow()).resolves.toBe(false);
    expect(s.probes()).toBe(1);
    release(true);
    await expect(first).resolves.toBe(true);
    expect(s.m.probing).toBe(false);
    expect(s.live()).toHaveLength(0);
  });

  it('counts a throwing probe as a failure', async () => {
    const s = setup({ probe: () => Promise.reject(new Error('network down')) });
    s.m.start();
    await expect(s.m.probeNow()).resolves.toBe(false);
    expect(s.m.suspected).toBe(true);
    expect(s.m.probing).toBe(false);
    expect(s.seen).toEqual([false]);
  });

  it('follows the window online and offline events until stopped', async () => {
    const s = setup();
    s.m.start();
    s.m.start();
    s.windowListeners.get('offline')!();
    expect(s.m.suspected).toBe(true);
    s.windowListeners.get('online')!();
    await Promise.resolve();
    await Promise.resolve();
    expect(s.m.suspected).toBe(false);
    s.m.reportFailure();
    s.m.stop();
    expect(s.windowListeners.size).toBe(0);
    expect(s.live()).toHaveLength(0);
  });
});
