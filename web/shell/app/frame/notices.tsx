// What a page shows instead of itself when it needs the cloud and cannot have it.
import { useEffect, useState, type ReactNode } from 'react';
import { EmptyBlock, Spinner } from '../../ui';
import { useSync } from '../linked';
import { PageLayout } from './PageLayout';
import styles from './notices.module.css';

export function InternetNotice({ title, what, children }: { title: string; what?: string; children: ReactNode }) {
  const { online } = useSync();
  if (online) return <>{children}</>;
  return (
    <PageLayout title={title}>
      <div className={styles.panel} role="status">
        <EmptyBlock
          icon="WifiOff"
          title={`${what ?? title} needs an internet connection`}
          description="You are offline. Selling, products and customers keep working. This will be available again as soon as the connection is back."
        />
      </div>
    </PageLayout>
  );
}

export function OnlineOnlyPage({ title }: { title: string }) {
  return (
    <PageLayout title={title}>
      <div className={styles.dashed}>
        <EmptyBlock
          icon="Cloud"
          title={`${title} is not available without a Vorna account`}
          description="This store works on this computer only. Selling, products, customers, reports and backups all work. This part needs a Vorna online account, which is a separate setup."
        />
      </div>
    </PageLayout>
  );
}

// A path whose screen no area has given yet.
export function NoScreenYet({ title }: { title: string }) {
  return (
    <PageLayout title={title}>
      <EmptyBlock icon="Info" title={`${title} is coming soon`} description="This page is not ready in this version of Vorna yet." />
    </PageLayout>
  );
}

// While a page's code arrives. Usually quicker than the 300 ms before anything is drawn, so the
// page simply appears; a slow machine sees a spinner rather than an empty pane.
export function ScreenLoading() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 300);
    return () => clearTimeout(t);
  }, []);
  return (
    <div className={styles.loading} role="status" aria-busy="true" aria-label="Loading">
      {shown && <Spinner size={28} />}
    </div>
  );
}
