// What the till and the shift rules need from the providers, in one place: the local engine, whether
// it is ready, the store, the person at the till and what they may do. In a store kept only on this
// computer these come from the store provider; in a linked store from the sync and operator providers.
import { useMemo } from 'react';
import type { LocalEngine } from '../../../data/engine';
import { useSync } from '../linked';
import { useOperator } from '../operator';
import { useStore } from '../store';

export interface TillPerson {
  id: string;
  name: string;
  role: string;
}

export interface TillEnv {
  mode: 'offline' | 'linked';
  engine: LocalEngine | null;
  ready: boolean;
  online: boolean;
  storeId: string | null;
  operator: TillPerson | null;
  can: (permission: string) => boolean;
  syncNow: () => unknown;
}

export function useTillEnv(): TillEnv {
  const st = useStore();
  const sync = useSync();
  const op = useOperator();
  const offline = st.mode === 'offline';
  const engine = offline ? (st.store?.engine ?? null) : sync.engine;
  const ready = offline ? !!st.store && !!st.user : sync.ready && !!sync.engine;
  const storeId = offline ? (st.store?.identity.storeId ?? null) : sync.storeId;
  const operator: TillPerson | null = op.operator
    ? { id: op.operator.id, name: op.operator.name, role: op.operator.role }
    : st.user
      ? { id: st.user.id, name: st.user.name, role: st.user.role }
      : null;
  const can = op.operator ? op.can : st.can;
  return useMemo(
    () => ({
      mode: offline ? 'offline' : 'linked',
      engine,
      ready,
      online: sync.online,
      storeId,
      operator,
      can,
      syncNow: sync.syncNow,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [offline, engine, ready, sync.online, storeId, operator?.id, operator?.name, operator?.role, can, sync.syncNow],
  );
}
