// The period (or day) a money screen is read for: a button that opens, above everything else and
// kept inside the window, a list of preset periods and a calendar for a range of days of one's own.
import { useState } from 'react';
import { Button } from './Button';
import { Icon } from './icons';
import { Calendar, Popover, type DateRange } from './Popover';
import styles from './PeriodPicker.module.css';

export interface PeriodPreset {
  key: string;
  label: string;
}

export interface PeriodPickerProps {
  /** What the button says: the preset's label or the custom range. */
  label: string;
  presets: readonly PeriodPreset[];
  /** The preset chosen now, or "custom". */
  value: string;
  /** The custom days as local YYYY-MM-DD keys. */
  first?: string | null;
  last?: string | null;
  onPreset: (key: string) => void;
  onCustom: (first: string, last: string) => void;
  /** One day instead of a range (the end of day). */
  single?: boolean;
  align?: 'start' | 'end';
}

const two = (n: number) => String(n).padStart(2, '0');

// A day of the computer's calendar as its YYYY-MM-DD key.
function keyOf(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function dayOf(key: string | null | undefined): Date | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key ?? '');
  if (!m) return undefined;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return keyOf(d) === key ? d : undefined;
}

export function PeriodPicker({ label, presets, value, first, last, onPreset, onCustom, single, align = 'end' }: PeriodPickerProps) {
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState(false);
  const [range, setRange] = useState<DateRange | undefined>();
  // The first day of a range being picked: the first click starts a range, the next one ends it.
  const [anchor, setAnchor] = useState<Date | null>(null);
  const pick = (day: Date) => {
    if (!anchor) {
      setAnchor(day);
      setRange({ from: day, to: day });
      return;
    }
    setRange(day < anchor ? { from: day, to: anchor } : { from: anchor, to: day });
    setAnchor(null);
  };
  // Closing in any way goes back to the presets.
  const setOpenTo = (next: boolean) => {
    setOpen(next);
    if (!next) setCustom(false);
  };
  const startCustom = () => {
    const today = new Date();
    const a = value === 'custom' ? (dayOf(first) ?? today) : today;
    const b = value === 'custom' ? (dayOf(last) ?? a) : today;
    setRange({ from: a, to: b });
    setAnchor(null);
    setCustom(true);
  };
  const apply = () => {
    if (!range?.from) return;
    onCustom(keyOf(range.from), keyOf(range.to ?? range.from));
    setOpenTo(false);
  };
  const noun = single ? 'day' : 'period';
  const today = new Date();
  return (
    <Popover
      open={open}
      onOpenChange={setOpenTo}
      align={align}
      flush
      aria-label={single ? 'Pick a day' : 'Pick a period'}
      trigger={
        <Button variant="secondary" icon="Calendar" iconEnd="ChevronDown" aria-label={`${single ? 'Day' : 'Period'}: ${label}. Change the ${noun}`}>
          {label}
        </Button>
      }
    >
      <div className={styles.panel}>
        <div className={styles.presets}>
          {presets.map((p) => {
            const on = !custom && value === p.key;
            return (
              <button
                key={p.key}
                type="button"
                className={styles.preset}
                aria-pressed={on}
                onClick={() => {
                  onPreset(p.key);
                  setOpenTo(false);
                }}
              >
                {p.label}
                {on && <Icon name="Check" size={16} />}
              </button>
            );
          })}
          <div className={styles.rule} />
          <button type="button" className={styles.preset} onClick={startCustom}>
            {single ? 'Pick a day' : 'Enter custom range'}
            <Icon name="ChevronRight" size={16} />
          </button>
          {custom && (
            <div className={styles.buttons}>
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
          <div className={styles.calendar}>
            {single ? (
              <Calendar
                mode="single"
                selected={range?.from}
                onSelect={(d) => d && setRange({ from: d, to: d })}
                disabled={{ after: today }}
                defaultMonth={range?.from}
              />
            ) : (
              <Calendar
                mode="range"
                numberOfMonths={2}
                selected={range}
                onSelect={(_, day) => pick(day)}
                disabled={{ after: today }}
                // The month of the last day sits at the right, so a range that ends today shows its past.
                defaultMonth={range?.to ? new Date(range.to.getFullYear(), range.to.getMonth() - 1, 1) : undefined}
                className={styles.twoMonths}
              />
            )}
          </div>
        )}
      </div>
    </Popover>
  );
}
