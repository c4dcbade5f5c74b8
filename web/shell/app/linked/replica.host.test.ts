import { describe, expect, it } from 'vitest';
import { CloudClient, pageTimers } from '../../../data/cloud';
import { ConnectivityMonitor, createNativeBridge, databaseTurn, DbDriver, isStoreOpening } from '../../../data/native';
import { LocalEngine, type SyncStatus } from '../../../data/engine';
import { storeCommands } from '../../../data/planners';
import { MemorySettings } from '../../../test/support/memory-settings';
import { useHost } from '../../../test/support/host';
import { NEEDS_INTERNET_ONCE, ReplicaHost, replicaNames, type ReplicaDeps, type SyncPhase } from './replica';

function deps(settings: MemorySettings, online: boolean, log: string[] = []): ReplicaDeps {
  const monitor = new ConnectivityMonitor({ navigatorOnline: () => online, timers: { setInterval: () => 0, clearInterval: () => undefined } });
  const cloud = new CloudClient({
    settings,
    apiBase: () => 'http://127.0.0.1:9/api/v1',
    buildClientId: 'TESTCLIENT000001',
    monitor,
    fetch: () => () => Promise.reject(new Error('Network Error')),
    timers: pageTimers,
  });
  return {
    bridge: createNativeBridge(),
    settings,
    cloud,
    isOnline: () => online,
    subscribeOnline: () => () => undefined,
    register: async () => {
      throw new Error('no cloud here');
    },
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    log: (message) => log.push(message),
  };
}

function watch() {
  const phases: Array<[SyncPhase, string | null | undefined]> = [];
  let status: SyncStatus | null = null;
  const events = {
    phase: (p: SyncPhase, e?: string | null) => phases.push([p, e]),
    opened: () => undefined,
    status: (s: SyncStatus) => {
      status = s;
    },
    progress: () => undefined,
    invalidate: () => undefined,
  };
  return { phases, events, status: () => status };
}

describe('opening the local copy of a business', () => {
  useHost();

  it('says to connect once when a computer that never synced starts offline, and leaves nothing open', async () => {
    const settings = new MemorySettings({ businessId: 'b1' });
    const host = new ReplicaHost(deps(settings, false));
    const w = watch();
    await host.open({ businessId: 'b1', creatorName: () => 'Ada', events: w.events });
    expect(w.phases).toEqual([
      ['opening', null],
      ['error', NEEDS_INTERNET_ONCE],
    ]);
    expect(host.isOpen).toBe(false);
    expect(isStoreOpening()).toBe(false);
    // The database was closed again: a new driver has nothing to talk to.
    await expect(new DbDriver().all('SELECT 1')).rejects.toBeDefined();
  });

  it('is ready at once offline once it has synced before, even when registering fails', async () => {
    const settings = new MemorySettings({ businessId: 'b2' });
    const bridge = createNativeBridge();
    // An earlier run: the replica holds a cursor.
    const names = replicaNames(settings.get(), 'b2');
    await bridge.dbOpen(names.dbName, await bridge.secretGetOrCreate(names.secretName));
    const engine = await LocalEngine.open({ driver: new DbDriver(), deviceId: 'dev-b2', commands: storeCommands });
    await engine.setMeta('cursor', '42');
    await bridge.dbClose();

    const log: string[] = [];
    const host = new ReplicaHost(deps(settings, false, log));
    const w = watch();
    await host.open({ businessId: 'b2', creatorName: () => 'Ada', events: w.events });
    expect(w.phases.map(([p]) => p)).toEqual(['opening', 'ready']);
    expect(w.status()?.state).toBe('offline');
    await host.close();

    // Online but the cloud refuses the registration: logged, and the copy still opens.
    const online = new ReplicaHost(deps(settings, true, log));
    const w2 = watch();
    await online.open({ businessId: 'b2', creatorName: () => 'Ada', events: w2.events });
    expect(w2.phases.map(([p]) => p)).toEqual(['opening', 'ready']);
    expect(log).toContain('Device registration failed; continuing from local data:');
    await online.close();
  });

  it('opens only after the store the window is leaving has closed its file', async () => {
    const settings = new MemorySettings({ businessId: 'b4' });
    const bridge = createNativeBridge();
    const names = replicaNames(settings.get(), 'b4');
    await bridge.dbOpen(names.dbName, await bridge.secretGetOrCreate(names.secretName));
    const engine = await LocalEngine.open({ driver: new DbDriver(), deviceId: 'dev-b4', commands: storeCommands });
    await engine.setMeta('cursor', '7');
    await bridge.dbClose();

    // The offline store that was just linked is still open, and its close is slow to come.
    await bridge.dbOpen('offline-b4.db', await bridge.secretGetOrCreate('db-offline-b4'));
    let letGo!: () => void;
    const slowClose = new Promise<void>((r) => (letGo = r));
    const closing = databaseTurn(async () => {
      await slowClose;
      await bridge.dbClose();
    });
    const host = new ReplicaHost(deps(settings, false));
    const w = watch();
    const opening = host.open({ businessId: 'b4', creatorName: () => 'Ada', events: w.events });
    // Everything already queued has run by the next task: the copy has not even begun.
    await new Promise((r) => setTimeout(r, 0));
    expect(w.phases).toEqual([]);
    letGo();
    await Promise.all([closing, opening]);

    expect(w.phases.map(([p]) => p)).toEqual(['opening', 'ready']);
    expect(await new DbDriver().all<{ v: string }>("SELECT value AS v FROM meta WHERE key = 'cursor'")).toEqual([{ v: '7' }]);
    await host.close();
  });

  it('opens the file and key of a store that was linked from an offline store', () => {
    const settings = new MemorySettings({ install: { mode: 'linked', storeId: 'b3', dbName: 'offline-abc.db', secretName: 'db-offline-abc' } });
    expect(replicaNames(settings.get(), 'b3')).toEqual({ dbName: 'offline-abc.db', secretName: 'db-offline-abc' });
    expect(replicaNames(settings.get(), 'other')).toEqual({ dbName: 'linked-other.db', secretName: 'db-other' });
  });
});
