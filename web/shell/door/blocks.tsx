// Settings rows, list rows, the save bar, the logo picker, the lock cover and the download rows,
// drawn from the kit's parts until the kit carries settings blocks of its own.
import { type ReactNode } from 'react';
import {
  CardSection,
  Icon,
  ListRow as KitListRow,
  LogoField,
  SaveBar as KitSaveBar,
  SettingsSection as KitSettingsSection,
  SkeletonRows as KitSkeletonRows,
  Spinner,
  showToast,
  WindowCover,
} from '../ui';
import styles from './blocks.module.css';

export const toast = {
  success: (m: string) => showToast(m, 'success'),
  error: (m: string) => showToast(m, 'error'),
  info: (m: string) => showToast(m, 'info'),
};

export { SettingRow } from '../ui';

// The kit's settings blocks under the names and properties the door's pages were written with.
export function SettingsSection({
  title,
  hint,
  action,
  children,
}: {
  title: string;
  hint?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <KitSettingsSection title={title} hint={hint}>
      {action}
      {children}
    </KitSettingsSection>
  );
}

export function ListRow({
  title,
  meta,
  state,
  onClick,
  'aria-label': label,
}: {
  title: ReactNode;
  meta?: ReactNode;
  state?: ReactNode;
  onClick: () => void;
  'aria-label': string;
}) {
  return <KitListRow title={title} meta={meta} state={state} onClick={onClick} label={label} />;
}

export function SkeletonRows({ count }: { count: number }) {
  return <KitSkeletonRows rows={count} />;
}

export function SaveBar({
  visible,
  saving,
  onDiscard,
  onSave,
}: {
  visible: boolean;
  saving: boolean;
  onDiscard: () => void;
  onSave: () => void;
}) {
  return <KitSaveBar show={visible} busy={saving} onDiscard={onDiscard} onSave={onSave} />;
}

// The store's logo, kept on this computer (PNG or JPEG up to 1 MB).
export function LocalLogoField({ value, name, onChange }: { value: string | null; name: string; onChange: (logo: string | null) => void }) {
  return <LogoField local value={value} name={name} onChange={(url) => onChange(url || null)} />;
}

// The whole-window cover of the offline lock; the page underneath is inert while it shows.
export function LockOverlay({ label, children }: { label: string; children: ReactNode }) {
  return (
    <WindowCover className={styles.lock} label={label}>
      <div className={styles.lockPanel}>{children}</div>
    </WindowCover>
  );
}

export function ProgressBar({ label, value, sheen }: { label: string; value: number; sheen: boolean }) {
  return (
    <div
      className={styles.track}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(value)}
    >
      <div className={styles.fill} style={{ width: `${Math.max(0, Math.min(100, value))}%` }} data-sheen={sheen ? '' : undefined} />
    </div>
  );
}

export function GroupProgressRow({ label, sub, state }: { label: string; sub: string; state: 'waiting' | 'running' | 'done' }) {
  return (
    <div className={styles.groupRow} data-state={state}>
      <span className={styles.groupMark}>
        {state === 'done' ? <Icon name="Check" size={16} /> : state === 'running' ? <Spinner size={14} /> : null}
      </span>
      <span className={styles.rowText}>
        <span className={styles.rowTitle}>{label}</span>
        <span className={styles.hint}>{sub}</span>
      </span>
    </div>
  );
}

export function DetailCard({ title, rows }: { title: string; rows: { label: string; value: string }[] }) {
  return (
    <CardSection title={title}>
      <dl className={styles.details}>
        {rows.map((r) => (
          <div key={r.label} className={styles.detail}>
            <dt>{r.label}</dt>
            <dd>{r.value}</dd>
          </div>
        ))}
      </dl>
    </CardSection>
  );
}
