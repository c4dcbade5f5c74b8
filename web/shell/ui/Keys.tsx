import type { CSSProperties, ReactNode } from 'react';
import styles from './Keys.module.css';
import { cx } from './cx';
import { Dialog } from './Dialog';

/** A key drawn as a small cap. */
export function Key({ children, className, style }: { children: ReactNode; className?: string; style?: CSSProperties }) {
  return (
    <kbd className={cx(styles.key, className)} style={style}>
      {children}
    </kbd>
  );
}

export interface KeyCapProps {
  /** The key's letter or word. */
  children: ReactNode;
  modifier?: 'ctrl' | 'alt';
  color?: string;
}

/**
 * A button's key, at its top right corner, shown only while Ctrl (or Alt) is held. The button needs
 * `position: relative` (the kit's buttons have it).
 */
export function KeyCap({ children, modifier = 'ctrl', color }: KeyCapProps) {
  return (
    <kbd className={cx(styles.key, styles.cap, modifier === 'alt' ? styles.alt : styles.ctrl)} style={color ? { color } : undefined} aria-hidden>
      {children}
    </kbd>
  );
}

/** The strip that explains the key caps while a modifier is held. */
export function HintBar({ alt }: { alt?: ReactNode }) {
  return (
    <div className={cx(styles.hintBar, styles.hasCtrl, alt !== undefined && styles.hasAlt)} aria-hidden>
      <span className={styles.hintCtrl}>
        Press a key with Ctrl held
        <span className={styles.sep}>·</span>
        <Key>?</Key>
        lists every shortcut
      </span>
      {alt !== undefined && <span className={styles.hintAlt}>{alt}</span>}
    </div>
  );
}

export interface ShortcutRow {
  label: string;
  keys: string[];
}

export const TILL_SHORTCUTS: ShortcutRow[] = [
  { label: 'Complete sale', keys: ['Ctrl', 'Enter'] },
  { label: 'Hold sale', keys: ['Ctrl', 'H'] },
  { label: 'Next sale', keys: ['Ctrl', 'Tab'] },
  { label: 'Previous sale', keys: ['Ctrl', 'Shift', 'Tab'] },
  { label: 'Go to sale 1 to 9', keys: ['Ctrl', '1–9'] },
  { label: 'Close an empty sale', keys: ['Ctrl', 'W'] },
  { label: 'Put back the item you removed', keys: ['Ctrl', 'Z'] },
  { label: 'Add a customer', keys: ['Ctrl', 'U'] },
  { label: 'Discount', keys: ['Ctrl', 'D'] },
  { label: 'Type a code', keys: ['Ctrl', 'B'] },
  { label: 'Cash · Transfer · Card', keys: ['Alt', 'C · T · K'] },
  { label: 'Print the receipt', keys: ['Ctrl', 'P'] },
];

export const ANYWHERE_SHORTCUTS: ShortcutRow[] = [
  { label: 'New sale', keys: ['Ctrl', 'N'] },
  { label: 'Till ⇄ My sales', keys: ['Ctrl', 'M'] },
  { label: 'Search this page', keys: ['/'] },
  { label: 'Open or close the sidebar', keys: ['Ctrl', '\\'] },
  { label: 'This list', keys: ['?'] },
];

function KeyRow({ row }: { row: ShortcutRow }) {
  return (
    <li className={styles.row}>
      <span>{row.label}</span>
      <span className={styles.keys} role="img" aria-label={row.keys.join(' + ')}>
        {row.keys.map((k, i) => (
          <span key={i} className={styles.keys}>
            {i > 0 && <span className={styles.plus}>+</span>}
            <Key>{k}</Key>
          </span>
        ))}
      </span>
    </li>
  );
}

/** The two columns of shortcuts and the line under them. */
export function ShortcutsList() {
  return (
    <>
      <div className={styles.columns}>
        <section>
          <h3 className={styles.columnTitle}>On the till</h3>
          <ul className={styles.rows}>
            {TILL_SHORTCUTS.map((r) => (
              <KeyRow key={r.label} row={r} />
            ))}
          </ul>
        </section>
        <section>
          <h3 className={styles.columnTitle}>Anywhere</h3>
          <ul className={styles.rows}>
            {ANYWHERE_SHORTCUTS.map((r) => (
              <KeyRow key={r.label} row={r} />
            ))}
          </ul>
        </section>
      </div>
      <p className={styles.foot}>On the till, hold Ctrl (or Alt) to see each button's key on it.</p>
    </>
  );
}

/** The "Keyboard shortcuts" dialog; the shell decides when it is open. */
export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog open={open} onClose={onClose} title="Keyboard shortcuts" width={720}>
      <ShortcutsList />
    </Dialog>
  );
}
