import type { FolderCheck } from '../native/bridge';
import { isStoreDamaged, STORE_DAMAGED } from '../native/errors';
import type { BackupPolicy, InstallRecord } from '../settings/types';

export const DAY_MS = 1440 * 60_000;
export const WARN_AFTER_DAYS = 7;
export const MIN_BACKUP_PASSWORD = 8;
export const SCHEDULER_TICK_MS = 15 * 60_000;
export const RETRY_AFTER_FAILURE_MS = 60 * 60_000;
export const CLOSE_BACKUP_INTERVAL_MS = 60 * 60_000;
export const CLOSE_BACKUP_WAIT_MS = 25_000;
export const DEFAULT_KEEP = 7;

export const DEFAULT_BACKUP_POLICY: Readonly<BackupPolicy> = Object.freeze({
  auto: true,
  onClose: true,
  keep: DEFAULT_KEEP,
  rememberPassphrase: false,
});

export const backupSecretName = (storeId: string) => `backup-passphrase-${storeId}`;

export function normalizeKeep(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_KEEP;
  return Math.min(60, Math.max(1, Math.floor(n)));
}

export function backupPasswordProblem(password: string, confirmation?: string | null): string | null {
  if ([...(password ?? '')].length < MIN_BACKUP_PASSWORD) {
    return `Use at least ${MIN_BACKUP_PASSWORD} characters for the backup password.`;
  }
  if (confirmation != null && confirmation !== password) return 'The two backup passwords do not match.';
  return null;
}

export function backupPolicy(install: InstallRecord | null | undefined): BackupPolicy {
  return { ...DEFAULT_BACKUP_POLICY, ...(install?.backup ?? {}) };
}

function parseTime(text: string | null | undefined): number | null {
  if (typeof text !== 'string' || !text) return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

export function isDue(lastSuccess: string | null | undefined, now: number, intervalMs: number = DAY_MS): boolean {
  const last = parseTime(lastSuccess);
  return last === null || now - last >= intervalMs;
}

export type WarningLevel = 'urgent' | 'nudge' | 'none';

export interface BackupWarning {
  warn: boolean;
  level: WarningLevel;
  days: number | null;
  never: boolean;
  failed: boolean;
  // The store file was found damaged: by its check, or by a backup that would not be made of it.
  damaged: boolean;
  text: string;
}

export interface WarningInput {
  lastSuccessAt?: string | null;
  createdAt?: string | null;
  lastFailure?: { at: string; error?: string | null } | null;
  // The check of every page of the open store found one that does not read.
  damaged?: boolean;
  now: number;
}

export function backupWarning(input: WarningInput): BackupWarning {
  const last = parseTime(input.lastSuccessAt);
  const base = last ?? parseTime(input.createdAt);
  const never = last === null;
  const days = base === null ? null : Math.floor(Math.max(0, input.now - base) / DAY_MS);
  const failedAt = parseTime(input.lastFailure?.at);
  const failed = failedAt !== null && (last === null || failedAt > last);
  const stale = base !== null && input.now - base > WARN_AFTER_DAYS * DAY_MS;
  const damaged = !!input.damaged || (failed && isStoreDamaged(input.lastFailure?.error ?? ''));
  const out = { days, never, failed, damaged };
  // Backing up again would not help: only a backup made before the damage brings the store back.
  if (damaged) return { ...out, warn: true, level: 'urgent', text: STORE_DAMAGED };
  if (failed) {
    const error = input.lastFailure?.error;
    return {
      ...out,
      warn: true,
      level: 'urgent',
      text: `The last backup did not work${error ? ` (${error})` : ''}. Check the backup folder or USB drive, then press Back up now.`,
    };
  }
  if (stale) {
    return {
      ...out,
      warn: true,
      level: 'urgent',
      text: never
        ? 'No backup has been made yet. Your sales are only on this computer, and if it is lost or breaks nobody can bring them back, not even Vorna support. Back up now.'
        : `Your last backup was ${days} days ago. Back up now so a lost or broken computer does not lose your sales.`,
    };
  }
  if (never) {
    return {
      ...out,
      warn: true,
      level: 'nudge',
      text: 'No backup yet. Your sales are only on this computer. Set up a backup now: it takes a minute, and a stolen or broken computer will not take your records with it.',
    };
  }
  return { ...out, warn: false, level: 'none', text: '' };
}

export function backupLabel(w: BackupWarning): string {
  if (w.damaged) return 'Store file damaged';
  if (w.failed) return 'Last backup failed';
  if (w.never) return 'No backup yet';
  return `Last backup ${w.days} days ago`;
}

export interface BackupEntry {
  path: string;
  createdAt: string;
  bytes: number;
}

// Newest first by `createdAt`; a time that cannot be read counts as the oldest.
export function newestFirst<T extends { path: string; createdAt: string }>(entries: readonly T[]): T[] {
  const time = (e: T) => parseTime(e.createdAt) ?? -Infinity;
  return [...entries].sort((a, b) => {
    const d = time(b) - time(a);
    if (d !== 0 && !Number.isNaN(d)) return d;
    return a.path < b.path ? 1 : a.path > b.path ? -1 : 0;
  });
}

// All but the `keep` newest.
export function oldBackups<T extends { path: string; createdAt: string }>(entries: readonly T[], keep: unknown): T[] {
  return newestFirst(entries).slice(normalizeKeep(keep));
}

export function wordBackupError(text: string): string {
  // No backup is made of a damaged store; the shop is told what it is told at the door.
  if (isStoreDamaged(text ?? '')) return STORE_DAMAGED;
  const t = (text ?? '').toLowerCase();
  if (t.includes('passphrase is empty')) return 'Enter the backup password.';
  if (['not found', 'no such file', 'cannot create', 'permission', 'access is denied', 'read-only'].some((w) => t.includes(w))) {
    return `The backup folder cannot be used (${text}). Choose another folder.`;
  }
  if (t.includes('no space') || t.includes('disk full') || t.includes('disk is full')) return 'The disk is full. Free some space or choose another folder.';
  return text;
}

// Why a chosen folder cannot take backups, in the words of the person who chose it; null when it can.
export function folderCheckText(check: FolderCheck): string | null {
  if (check.ok) return null;
  switch (check.problem) {
    case 'missing':
      return 'That folder is not there any more. If it is on a USB drive, plug the drive in, or choose another folder.';
    case 'not_a_folder':
      return 'That is a file, not a folder. Choose a folder to keep the backups in.';
    case 'read_only':
      return 'That drive is read-only, so Vorna cannot save backups on it. Choose another folder.';
    case 'denied':
      return 'Vorna is not allowed to save files in that folder. Choose another folder, for example one in your own Documents.';
    case 'full':
      return 'The drive of that folder is full. Free some space or choose another folder.';
    default:
      return `Vorna cannot save backups in that folder (${check.detail}). Choose another folder.`;
  }
}
