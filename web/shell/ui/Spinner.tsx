import { useEffect, useState } from 'react';
import styles from './Spinner.module.css';

export interface SpinnerProps {
  size?: number;
  color?: string;
  /** Read out by screen readers; without it the spinner is decoration. */
  label?: string;
  className?: string;
  /** Milliseconds the spinner holds its place unseen and still before it turns: work done sooner
   *  shows none. */
  delay?: number;
}

export function Spinner({ size = 24, color = 'rgba(0, 0, 0, 0.8)', label, className, delay = 0 }: SpinnerProps) {
  const [shown, setShown] = useState(delay <= 0);
  useEffect(() => {
    if (shown) return;
    const t = window.setTimeout(() => setShown(true), delay);
    return () => window.clearTimeout(t);
  }, [shown, delay]);
  return (
    <span
      className={[styles.spinner, !shown && styles.waiting, className].filter(Boolean).join(' ')}
      style={{ width: size, height: size, borderWidth: 2.5, borderTopColor: color }}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
