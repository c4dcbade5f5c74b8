import type { ReactNode } from 'react';
import styles from './Widgets.module.css';
import { Notice } from './Blocks';

/** Placeholder tiles and rows while figures are worked out. */
export function LoadingFigures({ tiles = 4, rows = 5 }: { tiles?: number; rows?: number }) {
  return (
    <div className={styles.figures} role="status" aria-busy="true" aria-label="Working out your figures">
      {tiles > 0 && (
        <div className={styles.tiles} aria-hidden>
          {Array.from({ length: tiles }, (_, i) => (
            <div key={i} className={styles.tile}>
              <span className={styles.bar} style={{ width: '45%' }} />
              <span className={styles.bar} style={{ width: `${55 + ((i * 13) % 30)}%`, height: '1.25rem' }} />
            </div>
          ))}
        </div>
      )}
      {rows > 0 && (
        <div className={styles.rows} aria-hidden>
          {Array.from({ length: rows }, (_, i) => (
            <div key={i} className={styles.row}>
              <span className={styles.bar} style={{ width: `${30 + ((i * 17) % 40)}%` }} />
              <span className={styles.bar} style={{ width: '4rem', marginLeft: 'auto' }} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** A short note in a tone: info, ok, warn or bad. */
export function StatusNote({ tone = 'info', children }: { tone?: 'info' | 'ok' | 'warn' | 'bad'; children: ReactNode }) {
  return (
    <Notice tone={tone} role={tone === 'bad' ? 'alert' : 'status'}>
      {children}
    </Notice>
  );
}

/** Writes a text to the clipboard; true when it worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** A bar at the given percentage; without one it pulses. */
export function ProgressBar({ percent, label }: { percent?: number | null; label?: string }) {
  const known = typeof percent === 'number' && Number.isFinite(percent);
  const value = known ? Math.max(0, Math.min(100, percent)) : undefined;
  return (
    <div
      className={styles.progress}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value !== undefined ? Math.round(value) : undefined}
    >
      <div className={value !== undefined ? styles.fill : `${styles.fill} ${styles.pulse}`} style={value !== undefined ? { width: `${value}%` } : undefined} />
    </div>
  );
}
