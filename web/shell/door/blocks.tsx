// Settings rows, list rows, the save bar, the logo picker, the lock cover and the download rows,
// drawn from the kit's parts until the kit carries settings blocks of its own.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button, CardSection, Icon, Notice, Spinner, showToast } from '../ui';
import styles from './blocks.module.css';

export const toast = {
  success: (m: string) => showToast(m, 'success'),
  error: (m: string) => showToast(m, 'error'),
  info: (m: string) => showToast(m, 'info'),
};

const slug = (text: string) =>
  text
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');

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
    <div data-find={slug(title)}>
      <CardSection title={title} aside={action}>
        <div className={styles.section}>
          {hint && <p className={styles.hint}>{hint}</p>}
          {children}
        </div>
      </CardSection>
    </div>
  );
}

export function SettingRow({ title, hint, id, children }: { title: string; hint?: ReactNode; id?: string; children?: ReactNode }) {
  return (
    <div className={styles.row} id={id} data-find={slug(title)} data-find-row="">
      <div className={styles.rowText}>
        <span className={styles.rowTitle}>{title}</span>
        {hint && <span className={styles.hint}>{hint}</span>}
      </div>
      {children && <div className={styles.rowControl}>{children}</div>}
    </div>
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
  return (
    <Button variant="ghost" full className={styles.listRow} aria-label={label} onClick={onClick}>
      <span className={styles.rowText}>
        <span className={styles.rowTitle}>{title}</span>
        {meta && <span className={styles.hint}>{meta}</span>}
      </span>
      {state && <span className={styles.rowControl}>{state}</span>}
    </Button>
  );
}

export function SkeletonRows({ count }: { count: number }) {
  return (
    <div className={styles.section} aria-busy="true">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className={styles.skeleton} />
      ))}
    </div>
  );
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
  if (!visible) return null;
  return (
    <div className={styles.saveBar} role="region" aria-label="Unsaved changes">
      <span>Changes not saved</span>
      <div className={styles.saveActions}>
        <Button variant="secondary" onClick={onDiscard} disabled={saving}>
          Discard
        </Button>
        <Button onClick={onSave} busy={saving}>
          {saving ? 'Saving...' : 'Save changes'}
        </Button>
      </div>
    </div>
  );
}

const LOGO_LIMIT = 1024 * 1024;

// A logo kept on this computer as a data address: PNG or JPEG up to 1 MiB.
export function LocalLogoField({ value, onChange }: { value: string | null; name: string; onChange: (logo: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const pick = (file: File | undefined) => {
    if (!file) return;
    setError('');
    if (!['image/png', 'image/jpeg'].includes(file.type)) {
      setError('Choose a PNG or JPEG picture for the logo.');
      return;
    }
    if (file.size > LOGO_LIMIT) {
      setError(`That picture is too big (${(file.size / 1024 / 1024).toFixed(1)} MB). The logo can be up to 1 MB.`);
      return;
    }
    setBusy(true);
    const reader = new FileReader();
    reader.onload = () => {
      setBusy(false);
      if (typeof reader.result === 'string') onChange(reader.result);
      else setError('That picture could not be read. Try another one.');
    };
    reader.onerror = () => {
      setBusy(false);
      setError('That picture could not be read. Try another one.');
    };
    reader.readAsDataURL(file);
  };
  return (
    <div className={styles.section}>
      <div className={styles.logoRow}>
        <div className={styles.logoBox}>{value ? <img src={value} alt="Your logo" className={styles.logo} /> : <Icon name="Store" size={28} />}</div>
        <Button variant="secondary" size="s" onClick={() => input.current?.click()} disabled={busy}>
          {busy ? 'Adding...' : value ? 'Change logo' : 'Add a logo'}
        </Button>
        {value && (
          <Button variant="ghost" size="s" onClick={() => onChange(null)}>
            Remove
          </Button>
        )}
        <input
          ref={input}
          type="file"
          accept="image/png,image/jpeg"
          hidden
          aria-label="Logo file"
          onChange={(e) => {
            pick(e.target.files?.[0]);
            e.target.value = '';
          }}
        />
      </div>
      {error && (
        <Notice tone="danger" role="alert">
          {error}
        </Notice>
      )}
    </div>
  );
}

// The whole-window cover of the offline lock; the page underneath is made inert while it shows.
export function LockOverlay({ label, children }: { label: string; children: ReactNode }) {
  useEffect(() => {
    const root = document.getElementById('root');
    root?.setAttribute('inert', '');
    return () => root?.removeAttribute('inert');
  }, []);
  return createPortal(
    <div className={styles.lock} role="dialog" aria-modal="true" aria-label={label}>
      <div className={styles.lockPanel}>{children}</div>
    </div>,
    document.body,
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
