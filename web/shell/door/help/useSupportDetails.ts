// Gathers the details for support from the providers; app information is read once per page.
import { useEffect, useState } from 'react';
import type { AppInfo } from '../../../data/native';
import { isInsideShell } from '../../../data/native';
import { formatDateTime } from '../../ui';
import { useStore } from '../../app';
import { useSync } from '../../app/linked';
import { useOperator } from '../../app/operator';
import { useOptionalAuth } from '../../app/session';
import { ROLE_LABELS, type Role } from '../../../data/roles';
import { supportDetailGroups, supportDetailsText, type SupportDetails, type SupportMode } from './details';

let appInfo: Promise<AppInfo | null> | null = null;

export function useSupportDetails() {
  const store = useStore();
  const sync = useSync();
  const op = useOperator();
  const auth = useOptionalAuth();
  const [app, setApp] = useState<AppInfo | null>(null);

  useEffect(() => {
    appInfo ??= store.native.appInfo().catch(() => null);
    let live = true;
    void appInfo.then((a) => live && setApp(a));
    return () => {
      live = false;
    };
  }, [store.native]);

  const mode: SupportMode =
    store.mode === 'offline' ? 'offline' : sync.supported ? 'linked' : isInsideShell() ? 'online-only' : 'browser';
  const operator = store.mode === 'offline' ? store.user : op.operator;
  const role = operator && 'role' in operator ? (operator.role as Role | undefined) : undefined;
  const details: SupportDetails = {
    mode,
    app,
    online: sync.online,
    storeName: store.install?.store?.name ?? (auth?.business?.name as string | undefined) ?? null,
    storeId: store.mode === 'offline' ? (store.install?.storeId ?? null) : (sync.storeId ?? (auth?.business?.id as string | undefined) ?? null),
    deviceId: store.mode === 'offline' ? (store.store?.identity.deviceId ?? store.install?.deviceId ?? null) : sync.deviceId,
    operator: operator ? { name: operator.name, role: role ? (ROLE_LABELS[role] ?? role) : null } : null,
    sync:
      mode === 'linked'
        ? {
            state: sync.status.state,
            pending: sync.status.pending,
            attention: sync.status.attention,
            lastSyncAt: sync.status.lastSyncAt,
            nextTryAt: sync.status.nextTryAt,
            lastError: sync.status.lastError,
            cursor: null,
          }
        : null,
    lastBackupAt: store.install?.lastSuccessfulBackupAt ?? null,
  };
  const groups = supportDetailGroups(details, formatDateTime);
  return { groups, text: () => supportDetailsText(groups) };
}
