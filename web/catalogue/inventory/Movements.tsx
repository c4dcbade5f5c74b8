// The stock history: one product's on its page, or the whole store's, page by page.
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { inventoryApi, MOVEMENT_LABELS, movementDeltaText, movementKindLabel, movementLink, movementReasonText, movementVariantName } from '../../data/cloud';
import { combinationLabel, receiptRefText } from '../../data/products';
import type { StockMovement } from '../../data/stock';
import { PageLayout } from '../../shell/app';
import { Button, CardSection, DataTable, EmptyBlock, FilterMenu, Notice, Tooltip, formatDateTime, type Column } from '../../shell/ui';
import { errorText, str, useInventoryEnv, useServiceReady, type Product } from './common';
import styles from './inventory.module.css';

const REASON_KINDS = new Set(['correction', 'restock', 'removal']);

export function StockMovementsList({ itemId, item, pageSize = 10, showProduct = false, title }: {
  itemId?: string;
  item?: Product | null;
  pageSize?: number;
  showProduct?: boolean;
  title?: string;
}) {
  const env = useInventoryEnv();
  const [kind, setKind] = useState('');
  const [sku, setSku] = useState('');
  const [who, setWho] = useState('');
  const filter = { itemId: itemId ?? null, sku: sku || null, kinds: kind ? [kind] : null, operator: who || null, limit: pageSize };
  const ready = useServiceReady();
  const people = useQuery({
    enabled: ready,
    queryKey: ['inventory', 'movements', 'people', itemId ?? null],
    queryFn: async () => ((await inventoryApi.movementOperators(itemId ?? null)) as string[]) ?? [],
  });
  const pages = useInfiniteQuery({
    enabled: ready,
    queryKey: ['inventory', 'movements', filter],
    initialPageParam: null as string | null,
    queryFn: async ({ pageParam }) =>
      (await inventoryApi.movements({ ...filter, before: pageParam ?? undefined } as never)) as { items: StockMovement[]; next: string | null },
    getNextPageParam: (last) => last.next ?? undefined,
  });
  const rows = pages.data?.pages.flatMap((p) => p.items) ?? [];
  const variants = Array.isArray(item?.variant_combinations) ? (item!.variant_combinations as Product[]) : [];

  const columns: Column<StockMovement>[] = [
    { key: 'at', header: 'Time', width: '12rem', render: (m) => <span className="tabular">{formatDateTime(m.at)}</span> },
    ...(showProduct
      ? [{
          key: 'product',
          header: 'Product',
          render: (m: StockMovement) => (
            <Link className={styles.link} title={m.itemName || undefined} to={`/inventory/${encodeURIComponent(m.itemId)}`}>{m.itemName || 'Product'}</Link>
          ),
        }]
      : []),
    {
      key: 'what',
      header: 'What happened',
      wrap: true,
      render: (m) => {
        const parts = [movementKindLabel(m.kind), movementVariantName(item ?? null, m.sku) ?? '', REASON_KINDS.has(m.kind) ? movementReasonText(m.reason) : ''];
        return (
          <span>
            {parts.filter(Boolean).join(' · ')}
            {env.mode === 'linked' && m.waiting && (
              <Tooltip label="Waiting to sync"><span className={`${styles.dot} ${styles.dotWait}`} aria-label="Waiting to sync" /></Tooltip>
            )}
          </span>
        );
      },
    },
    {
      key: 'ref',
      header: 'Receipt',
      width: '7rem',
      render: (m) => {
        if (!m.reference) return '';
        const text = receiptRefText(m.reference);
        const link = movementLink(m);
        return <Tooltip label={m.reference}>{link ? <Link className={styles.link} to={link}>{text}</Link> : <span>{text}</span>}</Tooltip>;
      },
    },
    { key: 'who', header: 'Who', width: '8rem', render: (m) => m.operator?.name || '—' },
    {
      key: 'delta',
      header: 'Change',
      align: 'right',
      width: '5.5rem',
      render: (m) => <span className="tabular" aria-label={m.delta < 0 ? `Removed ${-m.delta}` : `Added ${m.delta}`}>{movementDeltaText(m.delta)}</span>,
    },
    { key: 'after', header: 'Left after', align: 'right', width: '6rem', render: (m) => <span className="tabular">{m.quantityAfter ?? ''}</span> },
  ];

  const filtered = !!(kind || sku || who);
  const empty = pages.isError ? (
    <EmptyBlock icon="TriangleAlert" title="Could not load the stock history" description={`${errorText(pages.error, '')} Try again in a moment.`.trim()} />
  ) : filtered ? (
    <EmptyBlock title="No stock changes match" description="Try another type or person, or clear the filters." />
  ) : (
    <EmptyBlock title="No stock changes yet" description={itemId ? 'Sales, new stock and counts of this product show up here.' : 'Sales, new stock and counts show up here.'} />
  );

  const table = (
    <DataTable
      label={title ?? 'Stock changes'}
      columns={columns}
      data={rows}
      rowKey={(m) => m.id}
      loading={pages.isLoading || !ready}
      emptyState={empty}
      noun="changes"
      tools={
        <>
          <FilterMenu label="Type" anyLabel="All changes" value={kind} onChange={setKind}
            options={Object.keys(MOVEMENT_LABELS).map((k) => ({ value: k, label: MOVEMENT_LABELS[k] }))} />
          {variants.length > 0 && (
            <FilterMenu label="Variant" anyLabel="All variants" value={sku} onChange={setSku}
              options={variants.map((v) => ({ value: str(v.sku), label: combinationLabel(v.combination as Record<string, unknown>) || str(v.sku) }))} />
          )}
          {(people.data?.length ?? 0) > 0 && (
            <FilterMenu label="Who" anyLabel="Everyone" value={who} onChange={setWho} options={(people.data ?? []).map((p) => ({ value: p, label: p }))} />
          )}
        </>
      }
      footer={
        pages.hasNextPage ? (
          <div style={{ display: 'flex', justifyContent: 'center', padding: 'var(--space-2)' }}>
            <Button variant="secondary" size="s" disabled={pages.isFetchingNextPage} onClick={() => void pages.fetchNextPage()}>
              {pages.isFetchingNextPage ? 'Loading...' : 'Show older changes'}
            </Button>
          </div>
        ) : undefined
      }
    />
  );
  return (
    <div className={styles.stack}>
      {title ? <CardSection title={title} flush>{table}</CardSection> : table}
      {env.mode === 'linked' && (
        <Notice tone="info">Older changes than your sales history keeps (Preferences) are on the Vorna website.</Notice>
      )}
    </div>
  );
}

export function MovementsPage() {
  return (
    <PageLayout title="Stock movements" showBack>
      <StockMovementsList pageSize={25} showProduct />
    </PageLayout>
  );
}
