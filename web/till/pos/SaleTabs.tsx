// The open sales as tabs, shown once two or more are open.
import { useEffect, useState } from 'react';
import { money } from '../../data/money';
import { Icon, Tooltip } from '../../shell/ui';
import { totalsOf } from '../logic/figures';
import { heldAgeText, isWaiting, tabStatus } from '../logic/payment';
import { linesOf } from '../logic/till';
import { useTill, useTillContext } from './context';
import { useDeposits } from './useDeposits';
import styles from './till.module.css';

// A single sale has no tabs, and a scan on it renders nothing here.
export function SaleTabs() {
  const many = useTill((s) => s.sales.length > 1);
  return many ? <Tabs /> : null;
}

function Tabs() {
  const { model, env } = useTillContext();
  const { matchFor } = useDeposits();
  const sales = useTill((s) => s.sales);
  const currentId = useTill((s) => s.current.id);

  // The clock behind the labels ticks every second while a sale waits on a transfer, every 15 s
  // while one is set aside, and not at all otherwise.
  const [now, setNow] = useState(Date.now());
  const anyWaiting = sales.some((s) => isWaiting(s, env.matching));
  const anyAside = sales.some((s) => s.heldAt);
  useEffect(() => {
    if (!anyWaiting && !anyAside) return;
    const t = setInterval(() => setNow(Date.now()), anyWaiting ? 1000 : 15_000);
    return () => clearInterval(t);
  }, [anyWaiting, anyAside]);

  return (
    <div className={styles.tabs} role="tablist" aria-label="Open sales">
      {sales.map((s, i) => {
        const isCur = s.id === currentId;
        const st = tabStatus(s, { current: isCur, matching: env.matching, matched: !!matchFor(s), now });
        const total = totalsOf(s.draft, env).payableKobo;
        const sl = linesOf(s.draft);
        const items = sl.slice(0, 2).map((l) => `${l.quantity} ${l.item.name}`).join(', ') + (sl.length > 2 ? ` +${sl.length - 2}` : '');
        const chip = !isCur ? (st.kind === 'waiting' || st.kind === 'ready' ? st.short : s.heldAt && sl.length ? heldAgeText(now - Date.parse(s.heldAt)) : '') : '';
        const second = isCur ? [s.draft.customer?.name, 'Serving'].filter(Boolean).join(' · ') : [s.draft.customer?.name, items].filter(Boolean).join(' · ');
        return (
          <Tooltip key={s.id} label="Switch to this sale" shortcut={i < 10 ? `Ctrl + ${i === 9 ? 0 : i + 1}` : undefined}>
            <div
              role="tab"
              aria-selected={isCur}
              tabIndex={0}
              className={[styles.tab, isCur ? styles.tabOn : '', st.kind === 'ready' && !isCur ? styles.tabReady : ''].join(' ')}
              onClick={() => model.switchTo(s.id)}
              onKeyDown={(e) => e.key === 'Enter' && model.switchTo(s.id)}
            >
              <span className={styles.tabTop}>
                <span className={styles.tabNo}>{i + 1}</span>
                <span className={styles.tabTotal}>{sl.length ? money(total) : 'New sale'}</span>
                {chip && <span className={styles.chip}>{chip}</span>}
                {!sl.length && (
                  <button
                    type="button"
                    className={styles.tabClose}
                    aria-label={`Close ${money(total)}, tab ${i + 1}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      model.closeTab(s.id);
                    }}
                  >
                    <Icon name="X" size={14} />
                  </button>
                )}
              </span>
              <span className={styles.tabSub}>{second || st.long}</span>
            </div>
          </Tooltip>
        );
      })}
    </div>
  );
}
