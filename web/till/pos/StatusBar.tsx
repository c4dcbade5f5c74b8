// The strip above the till and My sales: where you are, your shift, and the shift's cash buttons.
import { NavLink } from 'react-router-dom';
import { money } from '../../data/money';
import { expectedCash } from '../../data/reports';
import { useShift } from '../../shell/app/shift';
import { Button, HintBar, Menu, MenuItem, formatTime } from '../../shell/ui';
import styles from './till.module.css';


export function TillStatusBar({ till = false }: { till?: boolean }) {
  const s = useShift();
  const mine = !!s.shift && !!s.user && s.shift.openedBy?.id === s.user.id;
  return (
    <div className={styles.statusBar}>
      <nav className={styles.switcher} aria-label="Till or my sales">
        <NavLink to="/pos" title="Till (Ctrl M)" className={({ isActive }) => (isActive ? `${styles.seg} ${styles.segOn}` : styles.seg)}>
          Till
        </NavLink>
        <NavLink to="/my-sales" title="My sales (Ctrl M)" className={({ isActive }) => (isActive ? `${styles.seg} ${styles.segOn}` : styles.seg)}>
          My sales
        </NavLink>
      </nav>
      {till && <span className={styles.hint}>Press C, T or K with Alt held to pick how they pay</span>}
      {till && <HintBar alt="Press C, T or K to choose how they pay" />}
      <div className={styles.shiftArea} data-keep-clear>
        {s.active && mine && s.shift ? (
          <>
            <span className={styles.shiftText}>{`Shift since ${formatTime(s.shift.openedAt)}`}</span>
            <span className={styles.shiftText} data-testid="drawer-cash">{`${money(expectedCash(s.shift))} in the drawer`}</span>
            <Menu
              trigger={
                <Button size="s" variant="secondary" iconEnd="ChevronDown">
                  Cash
                </Button>
              }
            >
              <MenuItem onSelect={() => s.requestCash('in')}>Add cash</MenuItem>
              <MenuItem onSelect={() => s.requestCash('out')}>Pay cash out</MenuItem>
            </Menu>
            <Button size="s" variant="secondary" onClick={() => s.requestEnd()}>
              End shift
            </Button>
          </>
        ) : s.active && s.sellBlock ? (
          <>
            <span className={styles.block} role="status">
              {s.sellBlock}
            </span>
            {!s.shift && (
              <Button size="s" onClick={s.requestStart}>
                Start shift
              </Button>
            )}
          </>
        ) : s.active && !s.shift ? (
          <>
            <span className={styles.shiftText}>No shift open</span>
            <Button size="s" variant="secondary" onClick={s.requestStart}>
              Start shift
            </Button>
          </>
        ) : null}
      </div>
    </div>
  );
}
