// Pieces the money screens share: tiles, a plain table, tabs and the CSV save (the bar chart is in
// charts.tsx, so the lists that draw no chart do not fetch the chart library). Drawn from the kit;
// layout comes from this area's own style sheet.
import { useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { Button, StatusBadge, useToast } from '../shell/ui';
import type { NativeBridge } from '../data/native';
import { saveToDownloads } from '../shell/app/shared/downloads';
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
      <div className={`${s.tileValue} ${tone ? s[tone] : ''}`} style={typeof value === 'string' ? ({ '--chars': value.length } as CSSProperties) : undefined}>
        {value}
      </div>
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

// ---- the period picker (the kit's, drawn above everything and kept inside the window)

export { PeriodPicker, type PeriodPreset as PickerPreset } from '../shell/ui';

// ---- saving a CSV

export interface CsvSaved {
  // Where the file went: its path, or its name when the browser saved it as a download.
  path: string;
  downloaded: boolean;
}

// Through the save dialog; when the dialog cannot be had (a plain browser, a dialog that failed)
// the same text goes to the Downloads folder under the same name. Only a file handed to the disk
// counts as saved: a dismissed dialog gives null, and a fallback that saved nothing throws.
export async function saveCsvText(native: NativeBridge, name: string, text: string): Promise<CsvSaved | null> {
  let path: string | null;
  try {
    path = await native.saveFileText(name, text, 'csv');
  } catch {
    const where = await saveToDownloads(name, text);
    return where ? { path: where, downloaded: false } : { path: name, downloaded: true };
  }
  return path ? { path, downloaded: false } : null;
}

export function useCsvSave(native: NativeBridge) {
  const toast = useToast();
  return async (name: string, text: string): Promise<CsvSaved | null> => {
    try {
      const saved = await saveCsvText(native, name, text);
      if (saved) toast.success(saved.downloaded ? 'Saved. Look in your Downloads folder.' : `Saved to ${saved.path}`);
      return saved;
    } catch {
      toast.error('Could not save the file. Nothing was saved.');
      return null;
    }
  };
}
