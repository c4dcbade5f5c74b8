// Test bundle only: what the browser flows reach through `window.__vornaTest`.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { salesApi } from '../../../data/cloud';
import { UsersRepo } from '../../../data/store';
import { showToast } from '../../ui';
import { useStore } from '../store';
import { CRASH_EVENT } from './CrashProbe';

export function TestHooks() {
  const store = useStore();
  const client = useQueryClient();
  useEffect(() => {
    const w = window as unknown as { __vornaTest?: unknown };
    w.__vornaTest = {
      ready: () => !store.loading && !!store.store,
      signIn: async (username: string, password: string) => {
        if (!store.store) return 'The store is not open yet.';
        const found = await new UsersRepo(store.store.driver).getByUsername(username);
        if (!found) return `No user ${username}`;
        const r = await store.signIn(found.id, password);
        return r.ok ? null : r.message;
      },
      // A message from nowhere in particular, to see where the stack sits over a screen.
      toast: (message: string, type: 'success' | 'error' | 'info') => showToast(message, type),
      crash: () => window.dispatchEvent(new Event(CRASH_EVENT)),
      // The benchmarks time a page's own loading, not a redraw from what an earlier visit kept.
      forgetLoadedData: () => client.clear(),
      // The till's own call, for the benchmarks to time it apart from the screen.
      createSale: (payload: Record<string, unknown>) => salesApi.create(payload),
    };
  }, [store, client]);
  return null;
}
