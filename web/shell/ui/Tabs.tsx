import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import styles from './Tabs.module.css';
import { cx } from './cx';

export interface TabItem {
  id: string;
  label: ReactNode;
  /** A small mark after the label (a count). */
  mark?: ReactNode;
}

export interface TabBarProps {
  /** The tab list's accessible name. */
  label: string;
  tabs: readonly TabItem[];
  value: string;
  onChange: (id: string) => void;
  className?: string;
}

/**
 * A row of tabs under a rule. Each tab has the id "tab-<id>" (`TabPanel` is labelled by it); Left and Right
 * move to the previous or next tab, wrapping round, Home and End to the first and last; only the chosen tab
 * is in the keyboard order.
 */
export function TabBar({ label, tabs, value, onChange, className }: TabBarProps) {
  const list = useRef<HTMLDivElement | null>(null);
  const move = (to: number) => {
    const at = (to + tabs.length) % tabs.length;
    const tab = tabs[at];
    if (!tab) return;
    onChange(tab.id);
    (list.current?.children[at] as HTMLElement | undefined)?.focus();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = tabs.findIndex((t) => t.id === value);
    let to: number | null = null;
    if (e.key === 'ArrowRight') to = at + 1;
    else if (e.key === 'ArrowLeft') to = at - 1;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = tabs.length - 1;
    if (to === null) return;
    e.preventDefault();
    move(to);
  };
  return (
    <div ref={list} role="tablist" aria-label={label} className={cx(styles.bar, className)} onKeyDown={onKeyDown}>
      {tabs.map((t) => {
        const chosen = t.id === value;
        return (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`tab-${t.id}`}
            aria-selected={chosen}
            aria-controls={`tabpanel-${t.id}`}
            tabIndex={chosen ? 0 : -1}
            className={styles.tab}
            onClick={() => onChange(t.id)}
          >
            {t.label}
            {t.mark !== undefined && t.mark !== null && t.mark !== false && <span className={styles.mark}>{t.mark}</span>}
          </button>
        );
      })}
    </div>
  );
}

/** The content of the chosen tab, labelled by its tab. */
export function TabPanel({ id, children, className }: { id: string; children: ReactNode; className?: string }) {
  return (
    <div role="tabpanel" id={`tabpanel-${id}`} aria-labelledby={`tab-${id}`} tabIndex={0} className={cx(styles.panel, className)}>
      {children}
    </div>
  );
}
