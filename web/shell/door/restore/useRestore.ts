// The restore form's state and steps, shared by the whole-window form and the Backup page's dialog.
import { useCallback, useEffect, useState } from 'react';
import type { BackupInspectResult } from '../../../data/native';
import { backupPolicy } from '../../../data/backup';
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

export function useRestore(opts: { fresh: boolean; open?: boolean; initialPath?: string | null; onDone?: () => void }) {
  const store = useStore();
  const [s, setS] = useState<RestoreState>(EMPTY);
  const patch = (p: Partial<RestoreState>) => setS((old) => ({ ...old, ...p }));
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

  // Every opening starts with an empty form.
  useEffect(() => {
    if (opts.open === false) return;
    setS(EMPTY);
    if (opts.initialPath) void inspect(opts.initialPath);
  }, [opts.open, opts.initialPath, inspect]);

  const choose = async () => {
    try {
      const path = await store.native.pickFile('Choose a Vorna backup', ['vbk']);
      if (path) await inspect(path);
    } catch (e) {
      patch({ error: errorText(e) });
    }
  };

  const ready = !!s.path && !!s.info && s.password !== '' && !s.busy && (opts.fresh || restoreConfirmed(s.confirm));

  const go = async () => {
    if (!ready || !s.path) return;
    patch({ busy: true, error: '' });
    const password = s.password;
    const beforeReplace =
      safetyPossible && s.safety
        ? async () => {
            const saved = await store.backup?.savedPassphrase();
            const result = await store.runBackup('pre-restore', saved || password);
            if (!result.ok) throw new Error(`The safety backup failed, so nothing was changed. ${result.error}`);
          }
        : undefined;
    try {
      await store.restore({ path: s.path, passphrase: password, fresh: opts.fresh, beforeReplace });
      patch({ busy: false });
      opts.onDone?.();
      return true;
    } catch (e) {
      patch({ busy: false, error: errorText(e) });
      return false;
    }
  };

  return { s, patch, choose, ready, go, safetyPossible };
}
