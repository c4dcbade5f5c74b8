// Pieces the wallet and the ledger share: the offline stamp, the internet notice, the page's
// cached reads and the save into the Downloads folder.
import { EmptyBlock, formatAsOf } from '../../shell/ui';
import styles from './money.module.css';

// What was loaded is shown offline for this long, and no longer.
export const KEEP_MS = 12 * 3600_000;


export function OfflineStamp({ at }: { at: number }) {
  return (
    <span className={styles.stamp} role="status">
      <span className={styles.stampDot} aria-hidden />
      {`Offline · as of ${formatAsOf(at)}`}
    </span>
  );
}

export function InternetNeeded({ title }: { title: string }) {
  return (
    <EmptyBlock icon="WifiOff" title={title} description="It comes back by itself when this computer is online again. Selling, products and customers keep working." />
  );
}

// Whether a read is still worth showing: loaded, and not older than the offline limit.
export function fresh<T>(q: { data?: T; dataUpdatedAt: number }, now = Date.now()): T | undefined {
  if (q.data === undefined) return undefined;
  return now - q.dataUpdatedAt <= KEEP_MS ? q.data : undefined;
}
