// A pick-one choice drawn as side-by-side bordered options (a radio group).
import type { ReactNode } from 'react';
import { cx } from './cx';
import styles from './OptionGroup.module.css';

export interface OptionGroupOption<T extends string> {
  value: T;
  title: ReactNode;
  body?: ReactNode;
  /** Accessible name when the title is not plain text. */
  label?: string;
}

export interface OptionGroupProps<T extends string> {
  /** Accessible name of the group. */
  label: string;
  options: OptionGroupOption<T>[];
  value: T;
  onChange: (value: T) => void;
  className?: string;
}

export function OptionGroup<T extends string>({ label, options, value, onChange, className }: OptionGroupProps<T>) {
  return (
    <div className={cx(styles.group, className)} role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          aria-label={o.label}
          className={styles.option}
          onClick={() => onChange(o.value)}
        >
          <span className={styles.title}>{o.title}</span>
          {o.body && <span className={styles.body}>{o.body}</span>}
        </button>
      ))}
    </div>
  );
}
