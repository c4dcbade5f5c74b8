// A letter keyboard docked under the till for searching on a touch screen. Its keys never take the
// focus, so the search field keeps it and the system keyboard stays away.
import { Icon } from '../../../ui';
import styles from './keyboard.module.css';

export type ScreenKey = string | 'back' | 'clear' | 'hide';

const ROWS = ['1234567890', 'QWERTYUIOP', 'ASDFGHJKL', 'ZXCVBNM'];

export function ScreenKeyboard({ open, onKey }: { open: boolean; onKey: (k: ScreenKey) => void }) {
  const key = (k: ScreenKey, label: React.ReactNode, cls = '', aria?: string) => (
    <button
      key={typeof k === 'string' ? k + String(label) : String(label)}
      type="button"
      tabIndex={-1}
      aria-label={aria}
      className={`${styles.key} ${cls}`}
      onPointerDown={(e) => e.preventDefault()}
      onClick={() => onKey(k)}
    >
      {label}
    </button>
  );
  return (
    <div className={styles.board} hidden={!open} aria-hidden={!open} data-screen-keyboard>
      {ROWS.map((row, i) => (
        <div className={styles.row} key={row}>
          {[...row].map((c) => key(c.toLowerCase(), c))}
          {i === 0 && key('back', <Icon name="Backspace" size={18} />, styles.wide, 'Delete the last letter')}
          {i === 3 && key('-', '-')}
        </div>
      ))}
      <div className={styles.row}>
        {key('clear', 'Clear', styles.wide)}
        {key(' ', 'Space', styles.space)}
        {key('hide', 'Hide', styles.wide)}
      </div>
    </div>
  );
}
