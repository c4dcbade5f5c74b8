// Pieces the money screens share: tiles, a plain table, tabs, the period picker and the CSV save
// (the bar chart is in charts.tsx, so the lists that draw no chart do not fetch the chart library). Drawn from the kit; layout comes from this area's own style sheet.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { DayPicker, type DateRange } from 'react-day-picker';
import 'react-day-picker/style.css';
import { Button, StatusBadge, useToast, Icon } from '../shell/ui';
import type { NativeBridge } from '../data/native';
import { localDayKey } from '../data/reports';
import s from './reports.module.css';

export { s as styles };

const grouping = new Intl.NumberFormat('en-US');

export function countNoun(n: number, word: string): string {
  return `${grouping.format(n)} ${word}${n === 1 ? '' : 's'}`;
}

export function LinkButton(props: { children: ReactNode; onClick: () => void; disabled?: boolean; 'aria-label'?: string }) {
  return (
    <Button variant="link" size="compact" onClick={props.onClick} disabled={props.disabled} aria-label={props['aria-label']}>
      {props.children}
    </Button>
  );
}

export function StatusLabel({ status }: { status: string }) {
  const words = status.split(/\s+/).filter(Boolean).join(' ').toLowerCase();
  const text = words.charAt(0).toUpperCase() + words.slice(1);
  return <StatusBadge status={words}>{text}</StatusBadge>;
}

export function Tile({ label, value, sub, tone }: { label: string; value: ReactNode; sub?: ReactNode; tone?: 'bad' | 'good' }) {
  return (
    <div className={s.tile}>
      <div className={s.tileLabel}>{label}</div>
      <div className={`${s.tileValue} ${tone ? s[tone] : ''}`}>{value}</div>
      {sub != null && <div className={s.tileSub}>{sub}</div>}
    </div>
  );
}

export function Tiles({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section aria-label={label} className={s.tiles}>
      {children}
    </section>
  );
}

export function Card({ title, aside, children, footer }: { title?: ReactNode; aside?: ReactNode; children: ReactNode; footer?: ReactNode }) {
  return (
    <section className={s.card}>
      {(title != null || aside != null) && (
        <h2 className={s.cardTitle}>
          <span>{title}</span>
          {aside != null && <span className={s.sub}>{aside}</span>}
        </h2>
      )}
      {children}
      {footer != null && <div className={s.small} style={{ marginTop: 'var(--space-3)' }}>{footer}</div>}
    </section>
  );
}

export function Placeholder({ tiles = 4, rows = 5, label = 'Loading' }: { tiles?: number; rows?: number; label?: string }) {
  return (
    <div className={s.stack} role="status" aria-label={label}>
      <div className={s.tiles}>
        {Array.from({ length: tiles }, (_, i) => (
          <div key={i} className={s.placeholder} />
        ))}
      </div>
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className={s.placeholderRow} />
      ))}
    </div>
  );
}

export interface Column<T> {
  key: string;
  label: string;
  num?: boolean;
  render: (row: T) => ReactNode;
}

export function Table<T>({
  columns,
  rows,
  rowKey,
  onRowClick,
  selected,
  label,
}: {
  columns: readonly Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string;
  onRowClick?: (row: T) => void;
  selected?: string | null;
  label?: string;
}) {
  return (
    <table className={s.table} aria-label={label}>
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c.key} className={c.num ? s.num : undefined} scope="col">
              {c.label}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => {
          const key = rowKey(r);
          return (
            <tr
              key={key}
              data-click={onRowClick ? '' : undefined}
              data-selected={selected === key ? '' : undefined}
              onClick={onRowClick ? () => onRowClick(r) : undefined}
            >
              {columns.map((c) => (
                <td key={c.key} className={c.num ? s.num : undefined}>
                  {c.render(r)}
                </td>
              ))}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function ShowMore<T>({ items, first, render, noun }: { items: readonly T[]; first: number; render: (item: T, i: number) => ReactNode; noun?: (rest: readonly T[]) => string }) {
  const [open, setOpen] = useState(false);
  const shown = open ? items : items.slice(0, first);
  const rest = items.slice(first);
  return (
    <>
      {shown.map(render)}
      {rest.length > 0 && (
        <div style={{ marginTop: 'var(--space-2)' }}>
          <LinkButton onClick={() => setOpen((o) => !o)}>{open ? 'Show fewer' : noun ? noun(rest) : `Show ${rest.length} more`}</LinkButton>
        </div>
      )}
    </>
  );
}

// ---- tabs

export function TabBar({ label, tabs, value, onChange }: { label: string; tabs: readonly { id: string; label: string }[]; value: string; onChange: (id: string) => void }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent) => {
    const at = tabs.findIndex((t) => t.id === value);
    let next = -1;
    if (e.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    onChange(tabs[next].id);
    refs.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className={s.tabs} onKeyDown={onKey}>
      {tabs.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          id={`tab-${t.id}`}
          role="tab"
          type="button"
          className={s.tab}
          aria-selected={t.id === value}
          tabIndex={t.id === value ? 0 : -1}
          onClick={() => onChange(t.id)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// ---- the period picker

export interface PickerPreset {
  key: string;
  label: string;
}

function dayOfKey(key: string | null | undefined): Date | undefined {
  if (!key) return undefined;
  const [y, m, d] = key.split('-').map(Number);
  const t = new Date(y, m - 1, d);
  return Number.isFinite(t.getTime()) ? t : undefined;
}

export function PeriodPicker({
  label,
  presets,
  value,
  first,
  last,
  onPreset,
  onCustom,
  single,
}: {
  label: string;
  presets: readonly PickerPreset[];
  value: string;
  first?: string | null;
  last?: string | null;
  onPreset: (key: string) => void;
  onCustom: (first: string, last: string) => void;
  // A single day instead of a range (the end of day).
  single?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState(false);
  const [range, setRange] = useState<DateRange | undefined>();
  const box = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setCustom(false);
  };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const startCustom = () => {
    const today = new Date();
    const a = value === 'custom' ? dayOfKey(first) ?? today : today;
    const b = value === 'custom' ? dayOfKey(last) ?? a : today;
    setRange({ from: a, to: b });
    setCustom(true);
  };
  const apply = () => {
    if (!range?.from) return;
    const a = localDayKey(range.from.getTime());
    const b = localDayKey((range.to ?? range.from).getTime());
    onCustom(a, b);
    close();
  };
  return (
    <div className={s.picker} ref={box}>
      <Button variant="secondary" icon="Calendar" iconEnd="ChevronDown" onClick={() => (open ? close() : setOpen(true))} aria-label={`${single ? 'Day' : 'Period'}: ${label}. Change the ${single ? 'day' : 'period'}`} aria-expanded={open}>
        {label}
      </Button>
      {open && (
        <div className={s.pickerPanel} role="dialog" aria-label={single ? 'Pick a day' : 'Pick a period'}>
          <div className={s.presetList}>
            {presets.map((p) => (
              <button
                key={p.key}
                type="button"
                className={s.preset}
                aria-pressed={!custom && value === p.key}
                onClick={() => {
                  onPreset(p.key);
                  close();
                }}
              >
                {p.label}
                {!custom && value === p.key && <Icon name="Check" size={16} />}
              </button>
            ))}
            <div className={s.rule} />
            <button type="button" className={s.preset} onClick={startCustom}>
              {single ? 'Pick a day' : 'Enter custom range'}
              <Icon name="ChevronRight" size={16} />
            </button>
            {custom && (
              <div className={s.rowEnd} style={{ marginTop: 'var(--space-2)' }}>
                <Button variant="ghost" size="s" onClick={() => setCustom(false)}>
                  Cancel
                </Button>
                <Button size="s" onClick={apply} disabled={!range?.from}>
                  Apply
                </Button>
              </div>
            )}
          </div>
          {custom && (
            <div className={s.calendar}>
              {single ? (
                <DayPicker
                  mode="single"
                  weekStartsOn={1}
                  selected={range?.from}
                  onSelect={(d) => d && setRange({ from: d, to: d })}
                  disabled={{ after: new Date() }}
                  defaultMonth={range?.from}
                />
              ) : (
                <DayPicker
                  mode="range"
                  numberOfMonths={2}
                  weekStartsOn={1}
                  selected={range}
                  onSelect={setRange}
                  disabled={{ after: new Date() }}
                  defaultMonth={range?.from ? new Date(range.from.getFullYear(), range.from.getMonth() - 1, 1) : undefined}
                />
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

// ---- menus

export function MenuButton({ label, disabled, children }: { label: string; disabled?: boolean; children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div className={s.picker} ref={box}>
      <Button variant="secondary" iconEnd="ChevronDown" disabled={disabled} onClick={() => setOpen((o) => !o)} aria-expanded={open} aria-haspopup="menu">
        {label}
      </Button>
      {open && (
        <div className={s.menuPanel} role="menu">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

export function MenuItem({ children, onSelect }: { children: ReactNode; onSelect: () => void }) {
  return (
    <button type="button" role="menuitem" className={s.preset} onClick={onSelect}>
      {children}
    </button>
  );
}

// ---- saving a CSV

// Only a file that reached the disk is reported as saved; a dismissed dialog says nothing.
export function useCsvSave(native: NativeBridge) {
  const toast = useToast();
  return async (name: string, text: string): Promise<string | null> => {
    try {
      const path = await native.saveFileText(name, text, 'csv');
      if (path) toast.success(`Saved to ${path}`);
      return path;
    } catch {
      toast.error('Could not save the file. Nothing was saved.');
      return null;
    }
  };
}
