import { useState } from 'react';
import styles from './CopyValue.module.css';
import { Icon } from './icons';
import { useToast } from './Toast';
import { Tooltip } from './Tooltip';
import { copyText } from './Widgets';

export interface CopyValueButtonProps {
  value: string;
  /** The text shown; by default the value itself when short, else "…" and its last 8 characters. */
  short?: string;
  /** What the value is, for the messages: "Reference", "Order number", "Account number". */
  what?: string;
  /** Show the whole value, broken over lines where the column is narrow, never cut. */
  whole?: boolean;
}

export function shortValue(value: string): string {
  return value.length <= 10 ? value : `…${value.slice(-8)}`;
}

/** A value in a cell that copies itself whole when pressed. */
export function CopyValueButton({ value, short, what = 'Reference', whole = false }: CopyValueButtonProps) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const lower = what.toLowerCase();
  const onClick = async () => {
    setBusy(true);
    const done = await copyText(value);
    setBusy(false);
    if (done) toast.success(`${what} copied.`);
    else toast.error(`Could not copy the ${lower}.`);
  };
  return (
    <Tooltip label={`${value} · click to copy`}>
      <button type="button" className={styles.copy} onClick={onClick} disabled={busy} aria-label={`Copy ${lower} ${value}`}>
        <span className={whole ? styles.whole : styles.text}>{whole ? value : (short ?? shortValue(value))}</span>
        <span className={styles.icon} aria-hidden>
          <Icon name="Copy" size={14} />
        </span>
      </button>
    </Tooltip>
  );
}
