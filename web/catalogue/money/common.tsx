// Pieces the wallet and the ledger share: the offline stamp, the internet notice, the page's
// cached reads and the save into the Downloads folder.
import { EmptyBlock } from '../../shell/ui';
import styles from './money.module.css';

// What was loaded is shown offline for this long, and no longer.
export const KEEP_MS = 12 * 3600_000;

const pad = (n: number) => String(n).padStart(2, '0');
const dayTime = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', hour12: false });

export function asOfText(at: number, now = Date.now()): string {
  const a = new Date(at);
  const n = new Date(now);
  const today = a.getFullYear() === n.getFullYear() && a.getMonth() === n.getMonth() && a.getDate() === n.getDate();
  return today ? `${pad(a.getHours())}:${pad(a.getMinutes())}` : dayTime.format(a);
}

export function OfflineStamp({ at }: { at: number }) {
  return (
    <span className={styles.stamp} role="status">
      <span className={styles.stampDot} aria-hidden />
      {`Offline · as of ${asOfText(at)}`}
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
