// The list of keyboard shortcuts ("?" anywhere, or the account menu's row).
import { Dialog } from '../../ui';
import styles from './ShortcutsList.module.css';

type Row = [label: string, keys: string[]];

const ON_THE_TILL: Row[] = [
  ['Complete sale', ['Ctrl', 'Enter']],
  ['Hold sale', ['Ctrl', 'H']],
  ['Next sale', ['Ctrl', 'Tab']],
  ['Previous sale', ['Ctrl', 'Shift', 'Tab']],
  ['Go to sale 1 to 9', ['Ctrl', '1–9']],
  ['Close an empty sale', ['Ctrl', 'W']],
  ['Put back the item you removed', ['Ctrl', 'Z']],
  ['Add a customer', ['Ctrl', 'U']],
  ['Discount', ['Ctrl', 'D']],
  ['Type a code', ['Ctrl', 'B']],
  ['Cash · Transfer · Card', ['Alt', 'C · T · K']],
  ['Print the receipt', ['Ctrl', 'P']],
];

const ANYWHERE: Row[] = [
  ['New sale', ['Ctrl', 'N']],
  ['Till ⇄ My sales', ['Ctrl', 'M']],
  ['Search this page', ['/']],
  ['Open or close the sidebar', ['Ctrl', '\\']],
  ['This list', ['?']],
];

function Column({ title, rows }: { title: string; rows: Row[] }) {
  return (
    <section className={styles.column}>
      <h3 className={styles.heading}>{title}</h3>
      <ul className={styles.rows}>
        {rows.map(([label, keys]) => (
          <li key={label} className={styles.row} aria-label={`${label}: ${keys.join(' + ')}`}>
            <span>{label}</span>
            <span className={styles.keys}>
              {keys.map((k, i) => (
                <span key={k} className={styles.keyGroup}>
                  {i > 0 && <span className={styles.plus}>+</span>}
                  <kbd className={styles.key}>{k}</kbd>
                </span>
              ))}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ShortcutsList({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog open={open} onClose={onClose} title="Keyboard shortcuts" width={720}>
      <div className={styles.columns}>
        <Column title="On the till" rows={ON_THE_TILL} />
        <Column title="Anywhere" rows={ANYWHERE} />
      </div>
      <p className={styles.note}>On the till, hold Ctrl (or Alt) to see each button's key on it.</p>
    </Dialog>
  );
}
