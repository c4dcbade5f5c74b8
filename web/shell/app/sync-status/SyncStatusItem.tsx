// The sidebar's line about the cloud: whether everything has gone, what waits, what was refused;
// in an offline store, the backup warning instead.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { backupLabel } from '../../../data/backup';
import { Icon, Tooltip, cx, type IconName } from '../../ui';
import { useSync } from '../linked/SyncProvider';
import { useStore } from '../store/context';
import styles from './SyncStatusItem.module.css';
import { statusShort, type StatusTone } from './words';

export const REDRAW_MS = 30_000;

const ICONS: Record<StatusTone, IconName> = {
  ok: 'CheckCircle2',
  busy: 'RefreshCw',
  waiting: 'Cloud',
  warn: 'AlertTriangle',
  offline: 'WifiOff',
  error: 'CircleAlert',
};

function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = window.setInterval(() => setNow(Date.now()), ms);
    return () => window.clearInterval(t);
  }, [ms]);
  return now;
}

// Without `collapsed` it follows the sidebar it sits in (its data-collapsed mark).
export function SyncStatusItem({ collapsed = false }: { collapsed?: boolean }) {
  const store = useStore();
  if (store.mode === 'offline') return <BackupWarningItem collapsed={collapsed} />;
  return <LinkedStatusItem collapsed={collapsed} />;
}

function BackupWarningItem({ collapsed }: { collapsed: boolean }) {
  const store = useStore();
  const navigate = useNavigate();
  const w = store.backupWarn;
  if (!w || !w.warn) return null;
  const allowed = store.can('backup:manage');
  const tip = allowed ? w.text : `${w.text} Ask the owner to make a backup.`;
  const tone: StatusTone = w.level === 'urgent' ? 'error' : 'warn';
  return (
    <Tooltip label={tip} side="right">
      <button
        type="button"
        className={cx(styles.item, styles[tone], collapsed && styles.collapsed)}
        disabled={!allowed}
        aria-label={tip}
        onClick={() => navigate('/settings/backup')}
      >
        <Icon name="HardDrive" size={16} />
        <span className={styles.label}>{backupLabel(w)}</span>
      </button>
    </Tooltip>
  );
}

function LinkedStatusItem({ collapsed }: { collapsed: boolean }) {
  const sync = useSync();
  const navigate = useNavigate();
  const now = useNow(REDRAW_MS);
  const { status, engine } = sync;
  const shown = sync.supported && !sync.onlineOnly && sync.phase === 'ready';
  const counts = useQuery({
    queryKey: ['sync', 'needs-count', status.attention, status.pending, status.lastSyncAt],
    // The feed's code is fetched only when there is something to count.
    queryFn: () => import('./feed').then((m) => m.countNeeds(engine!)),
    enabled: shown && !!engine && status.attention > 0,
    placeholderData: keepPreviousData,
  });
  if (!shown) return null;
  const needs = status.attention > 0 ? counts.data ?? { problems: 0, notes: 0 } : { problems: 0, notes: 0 };
  const s = statusShort({
    online: sync.online,
    state: status.state,
    pending: status.pending,
    problems: needs.problems,
    notes: needs.notes,
    lastSyncAt: status.lastSyncAt,
    nextTryAt: status.nextTryAt,
    now,
  });
  const badge = needs.problems > 99 ? '99+' : String(needs.problems);
  return (
    <Tooltip label={`${s.tip} Open "Sending to Vorna"`} side="right">
      <button
        type="button"
        className={cx(styles.item, styles[s.tone], collapsed && styles.collapsed)}
        aria-label={`Connection to Vorna: ${s.tip}`}
        onClick={() => navigate('/sync')}
      >
        <span className={cx(styles.icon, s.tone === 'busy' && styles.pulse)}>
          <Icon name={ICONS[s.tone]} size={16} />
          {needs.problems > 0 && <span className={styles.badge}>{badge}</span>}
        </span>
        <span className={styles.label}>{s.label}</span>
      </button>
    </Tooltip>
  );
}
