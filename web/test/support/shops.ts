// A shop as the screens see it, over a real store file: offline, or a replica linked to the cloud
// stand-in whose `sync` sends what is waiting and takes what the cloud has.
import { expect } from 'vitest';
import { CatalogueService, OfflineCatalogueService } from '../../data/catalogue/service';
import { setEngineOperator } from '../../data/catalogue/hooks';
import { CloudClient } from '../../data/cloud/client';
import { pageTimers } from '../../data/cloud/http';
import type { LocalEngine } from '../../data/engine/engine';
import type { Doc } from '../../data/engine/types';
import type { InvokeFn } from '../../data/native/invoke';
import { createNativeBridge } from '../../data/native/bridge';
import { ConnectivityMonitor } from '../../data/native/connectivity';
import { secureRandom, systemClock } from '../../data/schema/ids';
import { deviceIdFor, nativeDeviceKey } from '../../data/sync/device';
import { linkedSync, registerWith } from '../../data/sync/linked';
import { SyncRunner } from '../../data/sync/runner';
import type { Cloud } from '../cloud/server';
import { seedOwner } from '../cloud/fixtures';
import { openEngineAt } from './engine';
import { manualClock, seededRandom } from './fixtures';
import { MemorySettings } from './memory-settings';

export const shopOwner = { id: 'u1', name: 'Ada', role: 'owner' as const };

export interface Shop {
  engine: LocalEngine;
  service: CatalogueService;
  // Nothing in an offline store.
  sync(): Promise<void>;
  // The cloud's copy of the business, in a linked store.
  cloud?: { docs(collection: string): Record<string, Doc> };
}

export async function offlineShop(file: string, seed: number): Promise<Shop> {
  const engine = await openEngineAt(file, { clock: manualClock('2026-03-02T09:00:00.000Z'), random: seededRandom(seed) });
  setEngineOperator(engine, shopOwner);
  return { engine, service: new OfflineCatalogueService({ engine, business: { name: 'Shop' } }), sync: async () => undefined };
}

export interface LinkedShop extends Shop {
  // What another till of the same business needs to become a replica of it.
  business: string;
  tokens: { accessToken: string; refreshToken: string };
}

// A new business on the cloud and this store its replica, after the first pass.
export async function linkedShop(cloud: Cloud, file: string, email: string): Promise<LinkedShop> {
  const owned = seedOwner(cloud, email, `Shop of ${email}`);
  return replicaShop(cloud, file, owned.businessId, { accessToken: owned.accessToken, refreshToken: owned.refreshToken });
}

// Another till of a business: a store of its own, a device of its own, after its first pass.
// `invoke`: another computer's command host, with its own files and keychain.
export async function replicaShop(cloud: Cloud, file: string, business: string, tokens: LinkedShop['tokens'], invoke?: InvokeFn): Promise<LinkedShop> {
  const settings = new MemorySettings({ ...tokens, businessId: business });
  const monitor = new ConnectivityMonitor({ navigatorOnline: () => true, timers: { setInterval: () => 0, clearInterval: () => undefined } });
  const client = new CloudClient({ settings, apiBase: () => cloud.apiBase, buildClientId: 'TESTCLIENT000001', monitor, fetch: () => globalThis.fetch, timers: pageTimers });
  const bridge = createNativeBridge(invoke);
  const deviceId = await deviceIdFor(business, { settings, secretGet: bridge.secretGet, secretSet: bridge.secretSet });
  const engine = await openEngineAt(file, { clock: systemClock, random: secureRandom, deviceId, invoke });
  setEngineOperator(engine, shopOwner);
  const key = nativeDeviceKey(deviceId);
  await registerWith(client, business, deviceId, key);
  const runner = new SyncRunner(engine, linkedSync({ businessId: business, deviceId, key, cloud: client }).client, { random: () => 0.5 });
  const sync = async () => {
    expect(await runner.run()).toMatchObject({ ok: true, pending: 0, rejected: 0, attention: 0 });
  };
  await sync();
  return { engine, service: new CatalogueService({ engine }), sync, cloud: { docs: (collection) => cloud.state.docs(business, collection) }, business, tokens };
}
