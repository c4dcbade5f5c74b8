// The restore form's state and steps, shared by the whole-window form and the Backup page's dialog.
import { useCallback, useEffect, useRef, useState } from 'react';
import { type BackupInspectResult } from '../../../data/native';
import { backupFoundStoreUnreadable, backupPolicy } from '../../../data/backup';
import { proveBackupOpens } from '../../../data/store';
import { useStore } from '../../app';
import { restoreConfirmed } from '../pages/format';

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Something went wrong.');

export interface RestoreState {
  path: string | null;
  info: BackupInspectResult | null;
  password: string;
  confirm: string;
  safety: boolean;
  busy: boolean;
  error: string;
}

const EMPTY: RestoreState = { path: null, info: null, password: '', confirm: '', safety: true, busy: false, error: '' };

// A restore closes the open store, which takes down the screen that started it until the store
// opens again. What that restore ended with is kept here so the same screen, back on view, shows
// the refusal instead of an empty form.
let carried: { origin: string; state: RestoreState } | null = null;

export function carriedRestore(origin: string): boolean {
  return carried?.origin === origin;
}

export function carriedRestorePath(origin: string): string | null {
  return carried?.origin === origin ? carried.state.path : null;
}

export function useRestore(opts: {
  origin: string;
  fresh: boolean;
  open?: boolean;
  initialPath?: string | null;
  // `keptAside` names the file the replaced store was kept under when it could not be backed up.
  onDone?: (keptAside: string | null) => void;
}) {
  const store = useStore();
  const [s, setS] = useState<RestoreState>(EMPTY);
  const set = (p: Partial<RestoreState>) => setS((old) => ({ ...old, ...p }));
  // The person has moved on from what a restore ended with: it is not shown again.
  const forget = () => {
    if (carried?.origin === opts.origin) carried = null;
  };
  const patch = (p: Partial<RestoreState>) => {
    forget();
    set(p);
  };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const safetyPossible = !opts.fresh && !!backupPolicy(store.install).folder;

  const inspect = useCallback(
    async (path: string) => {
      try {
        const info = await store.native.backupInspect(path);
        setS((old) => ({ ...old, path, info, error: '' }));
      } catch (e) {
        const text = errorText(e);
        setS((old) => ({
          ...old,
          path: null,
          info: null,
          error: /corrupt/i.test(text) ? 'This file is damaged or is not a Vorna backup.' : text,
        }));
      }
    },
    [store.native],
  );

  // Every opening starts with an empty form; only a new opening resets it, not a new bridge object.
  const inspectRef = useRef(inspect);
  inspectRef.current = inspect;
  useEffect(() => {
    if (opts.open === false) {
      forget();
      return;
    }
    if (carried?.origin === opts.origin) {
      setS(carried.state);
      return;
    }
    setS(EMPTY);
    if (opts.initialPath) void inspectRef.current(opts.initialPath);
  }, [opts.open, opts.initialPath, opts.origin]);

  const choose = async () => {
    forget();
    try {
      const path = await store.native.pickFile('Choose a Vorna backup', ['vbk']);
      if (path) await inspect(path);
    } catch (e) {
      set({ error: errorText(e) });
    }
  };

  const ready = !!s.path && !!s.info && s.password !== '' && !s.busy && (opts.fresh || restoreConfirmed(s.confirm));

  const go = async () => {
    if (!ready || !s.path) return;
    set({ busy: true, error: '' });
    const password = s.password;
    const beforeReplace =
      safetyPossible && s.safety
        ? async () => {
            const saved = await store.backup?.savedPassphrase();
            const result = await store.runBackup('pre-restore', saved || password);
            if (result.ok) return {};
            // A store that does not read can never be backed up, and a restore is what it needs:
            // it goes ahead, and the store's file is kept aside as it is, with its key, instead of
            // being deleted, so nothing on this computer is thrown away.
            if (backupFoundStoreUnreadable(result.error)) return { keepReplaced: true };
            throw new Error(`The safety backup failed, so nothing was changed. ${result.error}`);
          }
        : undefined;
    // The password is not carried: a person who comes back types it again.
    carried = { origin: opts.origin, state: { ...s, password: '', busy: false, error: '' } };
    try {
      if (!opts.fresh) await proveBackupOpens({ bridge: store.native, settings: store.settings }, s.path, password);
      const { keptAside } = await store.restore({ path: s.path, passphrase: password, fresh: opts.fresh, beforeReplace });
      carried = null;
      set({ busy: false });
      opts.onDone?.(keptAside);
      return true;
    } catch (e) {
      const error = errorText(e);
      if (mounted.current) carried = null;
      else if (carried) carried = { ...carried, state: { ...carried.state, error } };
      set({ busy: false, error });
      return false;
    }
  };

  return { s, patch, choose, ready, go, safetyPossible };
}
