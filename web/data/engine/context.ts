import type { DbDriver } from '../native/driver';
import type { LocalEngine } from './engine';

export type SyncState = 'idle' | 'syncing' | 'backoff' | 'offline' | 'paused' | 'error';

export interface SnapshotStatus {
  active: true;
  collection: string;
  done: number;
  total: number | null;
}

export interface SyncStatus {
  state: SyncState;
  lastSyncAt: string | null;
  lastError: string | null;
  pending: number;
  attention: number;
  nextTryAt: string | null;
  snapshot: SnapshotStatus | null;
}

export interface SnapshotProgress {
  done: number;
  total?: number | null;
}

export type DataPhase = 'off' | 'opening' | 'ready' | 'error';
export type StoreMode = 'offline' | 'linked';

// What screens read to reach the engine. The store providers fill it; without one a screen sees
// `defaultLocalDataContext`.
export interface LocalDataContext {
  supported: boolean;
  phase: DataPhase;
  ready: boolean;
  error: string | null;
  engine: LocalEngine | null;
  driver: DbDriver | null;
  status: SyncStatus;
  snapshotProgress: Record<string, SnapshotProgress>;
  online: boolean;
  syncNow: () => Promise<unknown>;
  retry: () => void;
  useOnlineOnly: () => void;
  onlineOnly: boolean;
  deviceId: string | null;
  storeId: string | null;
  mode: StoreMode;
}

export function idleSyncStatus(): SyncStatus {
  return {
    state: 'idle',
    lastSyncAt: null,
    lastError: null,
    pending: 0,
    attention: 0,
    nextTryAt: null,
    snapshot: null,
  };
}

export const defaultLocalDataContext: LocalDataContext = Object.freeze({
  supported: false,
  phase: 'off',
  ready: false,
  error: null,
  engine: null,
  driver: null,
  status: Object.freeze(idleSyncStatus()),
  snapshotProgress: Object.freeze({}) as Record<string, SnapshotProgress>,
  online: true,
  syncNow: async () => null,
  retry: () => undefined,
  useOnlineOnly: () => undefined,
  onlineOnly: false,
  deviceId: null,
  storeId: null,
  mode: 'linked',
}) as LocalDataContext;
