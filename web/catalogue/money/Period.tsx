// The period the ledger is read for: the list presets, or a custom range of days.
import { useState } from 'react';
import { customRangeLabel, localDayKey, salesListPresets, type ListPreset } from '../../data/reports';
import { Button, Calendar, Icon, Popover, type DateRange } from '../../shell/ui';
import styles from './money.module.css';

export interface PeriodChoice {
  preset: ListPreset;
  first: string | null;
  last: string | null;
}

const PRESETS = salesListPresets.filter((p) => p.key !== 'custom');

const dayOf = (key: string | null) => {
  if (!key) return undefined;
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
};

export function periodLabel(c: PeriodChoice): string {
  return c.preset === 'custom' ? customRangeLabel(c.first, c.last) : PRESETS.find((p) => p.key === c.preset)?.label ?? '';
}

export function PeriodButton({ value, onChange, disabled }: { value: PeriodChoice; onChange: (c: PeriodChoice) => void; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState(false);
  const [range, setRange] = useState<DateRange | undefined>();
  const label = periodLabel(value);
  const setOpenTo = (next: boolean) => {
    setOpen(next);
    if (!next) setCustom(false);
  };
  const startCustom = () => {
    const today = new Date();
    setRange(value.preset === 'custom' ? { from: dayOf(value.first) ?? today, to: dayOf(value.last) ?? today } : { from: today, to: today });
    setCustom(true);
  };
  const apply = () => {
    if (!range?.from) return;
    onChange({ preset: 'custom', first: localDayKey(range.from.getTime()), last: localDayKey((range.to ?? range.from).getTime()) });
    setOpenTo(false);
  };
  return (
    <Popover
      open={open && !disabled}
      onOpenChange={setOpenTo}
      align="end"
      aria-label="Pick a period"
      trigger={
        <Button variant="secondary" icon="Calendar" iconEnd="ChevronDown" disabled={disabled} aria-label={`Period: ${label}. Change the period`}>
          {label}
        </Button>
      }
    >
      <div className={styles.pickerPanel}>
        <div className={styles.presets}>
          {PRESETS.map((p) => {
            const on = !custom && value.preset === p.key;
            return (
              <button
                key={p.key}
                type="button"
                className={styles.preset}
                aria-pressed={on}
                onClick={() => {
                  onChange({ preset: p.key, first: null, last: null });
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
            Enter custom range
            <Icon name="ChevronRight" size={16} />
          </button>
          {custom && (
            <div className={styles.pickerButtons}>
              <Button variant="ghost" size="s" onClick={() => setCustom(false)}>
                Cancel
              </Button>
              <Button size="s" onClick={apply} disabled={!range?.from}>
                Apply
              </Button>
            </div>
          )}
        </div>
        {custom && <Calendar mode="range" numberOfMonths={2} selected={range} onSelect={setRange} disabled={{ after: new Date() }} defaultMonth={range?.from} />}
      </div>
    </Popover>
  );
}
