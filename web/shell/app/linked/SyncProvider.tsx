import { QueryClientContext } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { cloud } from '../../../data/cloud';
import { defaultLocalDataContext, idleSyncStatus, type LocalDataContext, type SnapshotProgress, type SyncStatus } from '../../../data/engine';
import { connectivity, errorText, isInsideShell, setQueryScope, setStoreOpening, type DbDriver } from '../../../data/native';
import type { LocalEngine } from '../../../data/engine';
import { useAuth } from '../session/AuthProvider';
import type { StoreLink } from '../session/types';
import { useStore } from '../store/context';
import { ReplicaHost, type ReplicaDeps, type SyncPhase } from './replica';

export interface SyncContextValue extends Omit<LocalDataContext, 'phase'> {
  phase: SyncPhase;
}

export const defaultSyncContext: SyncContextValue = defaultLocalDataContext as SyncContextValue;

const SyncContext = createContext<SyncContextValue>(defaultSyncContext);

// Without a provider this reads as a closed linked computer.
export function useSync(): SyncContextValue {
  return useContext(SyncContext);
}

export interface SyncProviderProps {
  store?: StoreLink;
  children?: ReactNode;
  replicaDeps?: ReplicaDeps;
}

function useOnline(): boolean {
  const [online, setOnline] = useState(() => connectivity.isOnline());
  useEffect(() => {
    cloud.installProbe();
    connectivity.start();
    setOnline(connectivity.isOnline());
    const stop = connectivity.subscribe(setOnline);
    return () => {
      stop();
      connectivity.stop();
    };
  }, []);
  return online;
}

export function SyncProvider({ store: givenStore, children, replicaDeps }: SyncProviderProps) {
  const storeValue = useStore();
  const store: StoreLink = givenStore ?? storeValue;
  const auth = useAuth();
  const queryClient = useContext(QueryClientContext);
  const online = useOnline();
  const host = useMemo(() => new ReplicaHost(replicaDeps), [replicaDeps]);
  const supported = isInsideShell();
  const [phase, setPhase] = useState<SyncPhase>('off');
  const [error, setError] = useState<string | null>(null);
  const [parts, setParts] = useState<{ engine: LocalEngine; driver: DbDriver; deviceId: string } | null>(null);
  const [status, setStatus] = useState<SyncStatus>(idleSyncStatus());
  const [progress, setProgress] = useState<Record<string, SnapshotProgress>>({});
  const [onlineOnly, setOnlineOnly] = useState(false);
  const [reopen, setReopen] = useState(0);
  const userRef = useRef(auth.user);
  userRef.current = auth.user;

  const linked = store.mode !== 'offline';
  const userId = linked ? auth.user?.id ?? null : store.user?.id ?? null;
  const offlineStoreId = store.offlineValue?.storeId ?? store.install?.storeId ?? store.store?.identity?.storeId ?? null;
  const businessId = linked ? auth.business?.id ?? null : offlineStoreId;

  // A different account or business never sees another's cached answers. Screens mounted in the
  // same render as the change already watch their queries, so the answers are reset and fetched
  // again rather than removed from under them (a removed query would stay pending for ever).
  useEffect(() => {
    if (setQueryScope({ userId, businessId })) void queryClient?.resetQueries();
  }, [userId, businessId, queryClient]);

  useEffect(() => {
    if (!businessId) setOnlineOnly(false);
  }, [businessId]);

  const shouldOpen = linked && supported && auth.isAuthenticated && !!businessId && !onlineOnly;

  useEffect(() => {
    if (!shouldOpen || !businessId) {
      if (linked) {
        setStoreOpening(false);
        setPhase('off');
      }
      void host.close();
      setParts(null);
      return;
    }
    let live = true;
    void host.open({
      businessId,
      creatorName: () => userRef.current?.name || userRef.current?.email || null,
      events: {
        phase: (p, e) => {
          if (!live) return;
          setPhase(p);
          if (e !== undefined) setError(e);
        },
        opened: (p) => live && setParts(p),
        status: (s) => live && setStatus(s),
        progress: (p) => live && setProgress(p),
        invalidate: (keys) => {
          for (const queryKey of keys) void queryClient?.invalidateQueries({ queryKey });
        },
      },
    });
    return () => {
      live = false;
      setParts(null);
      setStatus(idleSyncStatus());
      setProgress({});
      setPhase('opening');
      void host.close();
    };
  }, [shouldOpen, businessId, linked, reopen, host, queryClient]);

  useEffect(() => {
    if (phase === 'ready') void queryClient?.refetchQueries({ predicate: (q) => q.state.status === 'error' });
  }, [phase, queryClient]);

  const syncNow = useCallback(() => host.syncNow(), [host]);

  const retry = useCallback(() => {
    if (phase === 'error' || !host.isOpen) {
      setReopen((n) => n + 1);
      return;
    }
    host.recover().catch((e) => setError(errorText(e)));
  }, [phase, host]);

  const useOnlineOnly = useCallback(() => setOnlineOnly(true), []);

  const linkedValue = useMemo<SyncContextValue>(
    () => ({
      supported,
      phase,
      ready: phase === 'ready',
      error,
      engine: parts?.engine ?? null,
      driver: parts?.driver ?? null,
      status,
      snapshotProgress: progress,
      online,
      syncNow,
      retry,
      useOnlineOnly,
      onlineOnly,
      deviceId: parts?.deviceId ?? null,
      storeId: businessId,
      mode: 'linked',
    }),
    [supported, phase, error, parts, status, progress, online, syncNow, retry, useOnlineOnly, onlineOnly, businessId],
  );

  // An offline store has nothing to sync: its context is the open store itself.
  const openStore = store.store ?? null;
  const problem = store.problem ?? null;
  const offlineValue = useMemo<SyncContextValue>(() => {
    if (store.offlineValue) return { ...store.offlineValue, mode: 'offline', online } as SyncContextValue;
    const p: SyncPhase = openStore ? 'ready' : problem ? 'error' : supported ? 'opening' : 'off';
    return {
      ...defaultSyncContext,
      supported,
      phase: p,
      ready: p === 'ready',
      error: problem?.message ?? null,
      engine: openStore?.engine ?? null,
      driver: openStore?.driver ?? null,
      deviceId: openStore?.engine.deviceId ?? null,
      storeId: offlineStoreId,
      online,
      mode: 'offline',
    };
  }, [store.offlineValue, openStore, problem, supported, offlineStoreId, online]);

  return <SyncContext.Provider value={linked ? linkedValue : offlineValue}>{children}</SyncContext.Provider>;
}
