import type { ReactNode } from 'react';
import styles from './Settings.module.css';
import { cx } from './cx';
import { Icon } from './icons';
import { slug } from './search';

/** The `data-find` of a block: its own `find`, else the slug of its title when that is text. */
function findOf(title: ReactNode, find?: string): string | undefined {
  if (find !== undefined) return find;
  return typeof title === 'string' ? slug(title) : undefined;
}

/** The column a settings page is laid out in. */
export function SettingsPage({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cx(styles.page, className)}>{children}</div>;
}

export interface SettingsSectionProps {
  title?: ReactNode;
  hint?: ReactNode;
  /** The search's name for this section when the title is not plain text. */
  find?: string;
  children?: ReactNode;
  id?: string;
}

export function SettingsSection({ title, hint, find, children, id }: SettingsSectionProps) {
  return (
    <section className={styles.section} data-find={findOf(title, find)} id={id}>
      {(title || hint) && (
        <header className={styles.sectionHead}>
          {title && <h2 className={styles.sectionTitle}>{title}</h2>}
          {hint && <p className={styles.sectionHint}>{hint}</p>}
        </header>
      )}
      <div className={styles.sectionBody}>{children}</div>
    </section>
  );
}

export interface SettingRowProps {
  id?: string;
  title: ReactNode;
  hint?: ReactNode;
  find?: string;
  /** The control at the right. */
  children?: ReactNode;
}

/** One setting: title and hint at the left, its control at the right. */
export function SettingRow({ id, title, hint, find, children }: SettingRowProps) {
  return (
    <div className={styles.row} id={id} data-find={findOf(title, find)} data-find-row="">
      <div className={styles.rowText}>
        <div className={styles.rowTitle}>{title}</div>
        {hint && <div className={styles.rowHint}>{hint}</div>}
      </div>
      {children !== undefined && (
        // The row's switch or button sits in the column the toast stack starts from.
        <div className={styles.rowControl} data-keep-clear>
          {children}
        </div>
      )}
    </div>
  );
}

export function SettingsList({ children, label }: { children: ReactNode; label?: string }) {
  return (
    <div className={styles.list} role="list" aria-label={label}>
      {children}
    </div>
  );
}

export interface ListRowProps {
  title: ReactNode;
  meta?: ReactNode;
  state?: ReactNode;
  onClick?: () => void;
  /** Accessible name of the row button. */
  label?: string;
  disabled?: boolean;
}

/** A full-width row; with an action it is a button with a chevron. */
export function ListRow({ title, meta, state, onClick, label, disabled }: ListRowProps) {
  const body = (
    <>
      <span className={styles.listText}>
        <span className={styles.listTitle}>{title}</span>
        {meta && <span className={styles.listMeta}>{meta}</span>}
      </span>
      {state !== undefined && <span className={styles.listState}>{state}</span>}
    </>
  );
  return (
    <div role="listitem" className={styles.listItem}>
      {!onClick || disabled ? (
        <div className={styles.listRow} aria-disabled={disabled || undefined}>
          {body}
        </div>
      ) : (
        <button type="button" className={styles.listRow} onClick={onClick} aria-label={label}>
          {body}
          <span className={styles.listChevron}>
            <Icon name="ChevronRight" size={18} />
          </span>
        </button>
      )}
    </div>
  );
}

export interface DetailItem {
  term: ReactNode;
  value: ReactNode;
}

/** Terms and values in three columns (two on a narrow window). */
export function DetailGrid({ items }: { items: DetailItem[] }) {
  return (
    <dl className={styles.grid}>
      {items.map((item, i) => (
        <div key={i}>
          <dt className={styles.term}>{item.term}</dt>
          <dd className={styles.value}>{item.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export interface DangerZoneProps {
  title: string;
  text?: ReactNode;
  action?: ReactNode;
  find?: string;
}

/** The red-bordered block for what cannot be undone. */
export function DangerZone({ title, text, action, find }: DangerZoneProps) {
  return (
    <section className={styles.danger} data-find={findOf(title, find)}>
      <div className={styles.dangerText}>
        <h2 className={styles.dangerTitle}>{title}</h2>
        {text && <p className={styles.dangerBody}>{text}</p>}
      </div>
      {action}
    </section>
  );
}

const widths = ['62%', '44%', '71%', '53%', '38%', '66%'];

/** Grey bars while a list loads. */
export function SkeletonRows({ rows = 3, state = false }: { rows?: number; state?: boolean }) {
  return (
    <div className={styles.list} aria-busy="true" aria-label="Loading">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className={styles.skeletonRow} aria-hidden>
          <span className={styles.barStack}>
            <span className={styles.bar} style={{ width: widths[i % widths.length] }} />
            <span className={styles.bar} style={{ width: widths[(i + 3) % widths.length], opacity: 0.6, height: '0.625rem' }} />
          </span>
          {state && <span className={styles.bar} style={{ width: '4.5rem' }} />}
        </div>
      ))}
    </div>
  );
}

export interface SaveBarProps {
  show: boolean;
  busy?: boolean;
  onSave: () => void;
  onDiscard: () => void;
  canSave?: boolean;
}

/** The bar that floats up while a settings form differs from what is stored. */
export function SaveBar({ show, busy = false, onSave, onDiscard, canSave = true }: SaveBarProps) {
  if (!show) return null;
  return (
    <div className={styles.saveBar} role="region" aria-label="Unsaved changes" data-keep-clear>
      <span className={styles.saveText}>Changes not saved</span>
      <span className={styles.saveButtons}>
        <button type="button" className={styles.discard} onClick={onDiscard} disabled={busy}>
          Discard
        </button>
        <button type="button" className={styles.save} onClick={onSave} disabled={busy || !canSave}>
          {busy ? 'Saving...' : 'Save changes'}
        </button>
      </span>
    </div>
  );
}
