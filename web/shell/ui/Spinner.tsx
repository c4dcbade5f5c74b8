import styles from './Spinner.module.css';

export interface SpinnerProps {
  size?: number;
  color?: string;
  /** Read out by screen readers; without it the spinner is decoration. */
  label?: string;
  className?: string;
}

export function Spinner({ size = 24, color = 'rgba(0, 0, 0, 0.8)', label, className }: SpinnerProps) {
  return (
    <span
      className={[styles.spinner, className].filter(Boolean).join(' ')}
      style={{ width: size, height: size, borderWidth: 2.5, borderTopColor: color }}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
