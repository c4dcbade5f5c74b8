// Opens and closes the local copy of a cloud business: its encrypted database, the engine over
// it, this computer's registration with the business and the sync scheduler. Openings and
// closings take the window's database turns, so a database is never opened twice and a store
// closing elsewhere in the page finishes before this copy opens.
import { cloud, registerLocalService, type CloudClient } from '../../../data/cloud';
import { idleSyncStatus, invalidationKeys, LocalEngine, type SnapshotProgress, type SyncStatus } from '../../../data/engine';
import { connectivity, createNativeBridge, databaseTurn, DbDriver, errorText, setStoreOpening, type NativeBridge } from '../../../data/native';
import { settingsStore, type Settings } from '../../../data/settings';
import { fetchStoreCommands } from '../../../data/store';
import type { DeviceAuth, DeviceKey, SyncScheduler } from '../../../data/sync';
import { catalogueCode, syncCode } from '../later';

export const NEEDS_INTERNET_ONCE = 'Connect to the internet once to set up this computer. After that it works offline.';
export const REGISTRATION_FAILED_LOG = 'Device registration failed; continuing from local data:';
export const CLOSE_FAILED_LOG = 'Could not close the local database:';
export const CLOSE_WAIT_MS = 8000;
export const CLOSE_POLL_MS = 100;
export const INVALIDATE_AFTER_MS = 120;

export type SyncPhase = 'off' | 'opening' | 'first-sync' | 'ready' | 'error';

export interface ReplicaNames {
  dbName: string;
  secretName: string;
}

// A store linked from an offline store keeps its own file and key.
export function replicaNames(settings: Settings, businessId: string): ReplicaNames {
  const install = settings.install;
  if (install?.mode === 'linked' && install.storeId === businessId && install.dbName && install.secretName) {
    return { dbName: install.dbName, secretName: install.secretName };
  }
  return { dbName: `linked-${businessId}.db`, secretName: `db-${businessId}` };
}

export interface ReplicaEvents {
  phase(phase: SyncPhase, error?: string | null): void;
  opened(parts: { engine: LocalEngine; driver: DbDriver; deviceId: string }): void;
  status(status: SyncStatus): void;
  progress(progress: Record<string, SnapshotProgress>): void;
  // Query keys a burst of engine changes made stale.
  invalidate(keys: string[][]): void;
}

export interface ReplicaRequest {
  businessId: string;
  creatorName: () => string | null | undefined;
  events: ReplicaEvents;
}

export interface ReplicaDeps {
  bridge: Pick<NativeBridge, 'secretGetOrCreate' | 'dbOpen' | 'dbClose' | 'secretGet' | 'secretSet'>;
  settings: { get(): Settings; save(patch: Partial<Settings>): Promise<void> };
  cloud: CloudClient;
  isOnline: () => boolean;
  subscribeOnline: (fn: (online: boolean) => void) => () => void;
  register: (businessId: string, deviceId: string, key: DeviceKey) => Promise<void>;
  sleep: (ms: number) => Promise<void>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  log: (message: string, error: unknown) => void;
}

export function defaultReplicaDeps(): ReplicaDeps {
  return {
    bridge: createNativeBridge(),
    settings: settingsStore,
    cloud,
    isOnline: () => connectivity.isOnline(),
    subscribeOnline: (fn) => connectivity.subscribe(fn),
    register: (businessId, deviceId, key) => syncCode.load().then((m) => m.registerWith(cloud, businessId, deviceId, key)),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    log: (message, error) => console.warn(message, error),
  };
}

interface Opened {
  engine: LocalEngine;
  driver: DbDriver;
  deviceId: string;
  key: DeviceKey;
  auth: DeviceAuth | null;
  scheduler: SyncScheduler | null;
  cleanups: Array<() => void>;
  dbOpen: boolean;
}

export class ReplicaHost {
  private generation = 0;
  private current: Opened | null = null;
  private businessId: string | null = null;

  constructor(private readonly deps: ReplicaDeps = defaultReplicaDeps()) {}

  get scheduler(): SyncScheduler | null {
    return this.current?.scheduler ?? null;
  }

  get isOpen(): boolean {
    return this.current !== null;
  }

  open(request: ReplicaRequest): Promise<void> {
    const gen = ++this.generation;
    return this.enqueue(async () => {
      await this.closeCurrent();
      if (gen !== this.generation) return;
      await this.doOpen(gen, request);
    });
  }

  close(): Promise<void> {
    ++this.generation;
    return this.enqueue(() => this.closeCurrent());
  }

  // Forgets the device token when the last pass failed for good, so the next one signs in anew.
  syncNow(): Promise<unknown> {
    const o = this.current;
    if (!o?.scheduler) return Promise.resolve(null);
    if (o.scheduler.getStatus().state === 'error') o.auth?.invalidate();
    return o.scheduler.syncNow();
  }

  // Recovers an open replica whose sync has stopped on an error: registers the computer again
  // when the cloud can be reached, then runs a pass.
  async recover(): Promise<unknown> {
    const o = this.current;
    if (!o || !this.businessId) return null;
    if (this.deps.isOnline() && o.scheduler?.getStatus().state === 'error') {
      await this.deps.register(this.businessId, o.deviceId, o.key);
    }
    return this.syncNow();
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    return databaseTurn(step);
  }

  private async doOpen(gen: number, request: ReplicaRequest): Promise<void> {
    const { deps } = this;
    const { events, businessId } = request;
    const cancelled = () => gen !== this.generation;
    setStoreOpening(true);
    events.phase('opening', null);
    let opened: Opened | null = null;
    let dbOpen = false;
    try {
      // The sync and catalogue code arrives while the file opens.
      const code = Promise.all([syncCode.load(), catalogueCode.load(), fetchStoreCommands()]);
      code.catch(() => undefined);
      const names = replicaNames(deps.settings.get(), businessId);
      const key = await deps.bridge.secretGetOrCreate(names.secretName);
      await deps.bridge.dbOpen(names.dbName, key);
      dbOpen = true;
      const [{ deviceIdFor, linkedSync, SyncScheduler }, { CatalogueService }, storeCommands] = await code;
      const deviceId = await deviceIdFor(businessId, {
        settings: deps.settings,
        secretGet: (n) => deps.bridge.secretGet(n),
        secretSet: (n, v) => deps.bridge.secretSet(n, v),
      });
      if (cancelled()) {
        await this.closeDb();
        return;
      }
      const driver = new DbDriver();
      const engine = await LocalEngine.open({ driver, deviceId, commands: storeCommands });
      const sync = linkedSync({ businessId, deviceId, cloud: deps.cloud });
      opened = { engine, driver, deviceId, key: sync.key, auth: sync.auth, scheduler: null, cleanups: [], dbOpen: true };
      const cursor = await engine.cursor();

      if (!deps.settings.get().registeredDevices?.[businessId]) {
        if (deps.isOnline()) {
          try {
            await deps.register(businessId, deviceId, sync.key);
          } catch (e) {
            if (cursor === null) throw e;
            deps.log(REGISTRATION_FAILED_LOG, e);
          }
        } else if (cursor === null) {
          throw new Error(NEEDS_INTERNET_ONCE);
        }
      }
      if (cancelled()) {
        await this.closeDb();
        return;
      }

      const progress: Record<string, SnapshotProgress> = {};
      const scheduler = new SyncScheduler(engine, sync.client, {
        isOnline: deps.isOnline,
        runner: {
          onSnapshotProgress: (collection, done, total) => {
            progress[collection] = { done, total };
            events.progress({ ...progress });
          },
        },
      });
      opened.scheduler = scheduler;
      this.current = opened;
      this.businessId = businessId;
      events.opened({ engine, driver, deviceId });

      opened.cleanups.push(scheduler.subscribe((s) => events.status(s)));
      opened.cleanups.push(
        deps.subscribeOnline((online) => (online ? scheduler.notifyOnline() : scheduler.notifyOffline())),
      );
      let burst: string[][] | null = null;
      opened.cleanups.push(
        engine.subscribe((event) => {
          const keys = invalidationKeys(event);
          if (!keys.length) return;
          if (burst) {
            burst.push(...keys);
            return;
          }
          burst = [...keys];
          deps.setTimeout(() => {
            const all = burst ?? [];
            burst = null;
            const seen = new Set<string>();
            events.invalidate(all.filter((k) => !seen.has(k.join('\u0000')) && seen.add(k.join('\u0000'))));
          }, INVALIDATE_AFTER_MS);
        }),
      );

      let ready = false;
      const readyStep = () => {
        if (ready || this.current !== opened) return;
        ready = true;
        registerLocalService(
          new CatalogueService({ engine, syncNow: () => scheduler.syncNow(), creatorName: request.creatorName }),
        );
        events.phase('ready', null);
      };
      if (cursor !== null) {
        readyStep();
        events.status(scheduler.getStatus());
        scheduler.start();
      } else {
        events.phase('first-sync', null);
        const stop = scheduler.subscribe((s) => {
          if (ready || s.state === 'syncing') return;
          void engine.cursor().then(
            (c) => {
              if (c !== null) readyStep();
            },
            () => undefined,
          );
        });
        opened.cleanups.push(stop);
        scheduler.start();
      }
    } catch (e) {
      const message = errorText(e);
      if (opened) {
        if (this.current === opened) this.current = null;
        await this.shutdown(opened);
      } else if (dbOpen) {
        await this.closeDb();
      }
      setStoreOpening(false);
      if (!cancelled()) events.phase('error', message);
    }
  }

  private async closeCurrent(): Promise<void> {
    const o = this.current;
    this.current = null;
    this.businessId = null;
    if (!o) return;
    registerLocalService(null);
    await this.shutdown(o);
  }

  private async shutdown(o: Opened): Promise<void> {
    for (const c of o.cleanups.splice(0)) {
      try {
        c();
      } catch {
        // a listener already gone
      }
    }
    if (o.scheduler) {
      o.scheduler.stop();
      // A pass in flight finishes its database work before the file goes; after the wait its
      // driver refuses further statements anyway.
      for (let waited = 0; o.scheduler.getStatus().state === 'syncing' && waited < CLOSE_WAIT_MS; waited += CLOSE_POLL_MS) {
        await this.deps.sleep(CLOSE_POLL_MS);
      }
    }
    if (o.dbOpen) await this.closeDb();
  }

  private async closeDb(): Promise<void> {
    try {
      await this.deps.bridge.dbClose();
    } catch (e) {
      this.deps.log(CLOSE_FAILED_LOG, e);
    }
  }
}

export { idleSyncStatus };
