// The product list: search, category and stock filters, sorting while the local engine is ready,
// export, and the ways into new products, categories and import.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { inventoryApi } from '../../data/cloud';
import { exportToFile, rewrittenCsv } from '../../data/csv';
import { looksLikeId, stockWorth } from '../../data/products';
import { toNaira } from '../../data/money';
import { PageLayout, useStore } from '../../shell/app';
import { saveToDownloads } from '../../shell/app/shared/downloads';
import {
  Button,
  DataTable,
  EmptyBlock,
  FilterMenu,
  formatMoney,
  LoadErrorBlock,
  PageActionButton,
  PageActions,
  SearchField,
  ToolButton,
  Tooltip,
  useToast,
  type Column,
  type SortState,
} from '../../shell/ui';
import { capital, naira, num, str, StockBadge, useCategories, useInventoryEnv, useServiceReady, type Product } from './common';
import { CategoriesDialog, NewProductDialog } from './dialogs';
import styles from './inventory.module.css';

const PAGE = 20;
const FIRST_DIR: Record<string, 'asc' | 'desc'> = { name: 'asc', stock: 'asc', price: 'desc' };

export function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

export function ProductList({ importDialog }: { importDialog?: (open: boolean, close: () => void) => React.ReactNode }) {
  const env = useInventoryEnv();
  const st = useStore();
  const navigate = useNavigate();
  const toast = useToast();
  const [params, setParams] = useSearchParams();
  const low = params.get('stock') === 'low';
  const [search, setSearch] = useState('');
  const term = useDebounced(search.trim(), 300);
  const [category, setCategory] = useState('');
  const [sort, setSort] = useState<SortState>({ key: 'name', dir: 'asc' });
  const [page, setPage] = useState(1);
  const [newOpen, setNewOpen] = useState(false);
  const [catsOpen, setCatsOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const categories = useCategories();
  const sorting = env.ready;
  useEffect(() => setPage(1), [term, category, low, sort.key, sort.dir]);

  const ready = useServiceReady();
  const list = useQuery({
    enabled: ready,
    queryKey: ['inventory', 'list', term, category, low, sorting ? `${sort.key}:${sort.dir}` : null, page],
    placeholderData: keepPreviousData,
    queryFn: async () => {
      const q: Record<string, unknown> = { page_number: page, page_size: PAGE };
      if (term) q.search_term = term;
      if (category && looksLikeId(category)) q.category_id = category;
      if (low) q.is_low_stock = true;
      if (sorting) {
        q.sort = sort.key;
        q.dir = sort.dir;
      }
      const answer = (await inventoryApi.list(q)) as { total_items?: number; inventory?: Product[] };
      return { total: num(answer.total_items), items: answer.inventory ?? [] };
    },
  });

  const canCreate = env.can('inventory:create');
  const canCats = canCreate || env.can('inventory:update') || env.can('inventory:delete');
  const canExport = env.mode === 'linked' || env.can('sales:export');

  const doExport = async () => {
    setExporting(true);
    try {
      if (env.ready && env.engine) {
        const done = await exportToFile(env.engine, st.native, 'inventory');
        if (done.path) toast.success(`Saved all ${done.count} product${done.count === 1 ? '' : 's'} to ${done.path}`);
      } else {
        const answer = await inventoryApi.export();
        await saveToDownloads(`Inventory_Export_${new Date().toISOString().slice(0, 10)}.csv`, rewrittenCsv(await answer.data.text()));
        toast.success('All products exported. Look in your Downloads folder.');
      }
    } catch {
      toast.error('Could not export the products. Nothing was saved. Check the internet connection and try again.');
    } finally {
      setExporting(false);
    }
  };

  // The name takes what the others leave. Money and stock keep room for their figures; SKU and
  // category give way with the window, so a small screen beside the open sidebar still shows a
  // name a person can read rather than its first letter.
  const columns: Column<Product>[] = [
    { key: 'name', header: 'Product', sortable: sorting, render: (p) => <Tooltip label={str(p.name)} whenCut><span>{str(p.name)}</span></Tooltip> },
    { key: 'sku', header: 'SKU', width: '15%', render: (p) => str(p.SKU) || '—' },
    { key: 'category', header: 'Category', width: '13%', render: (p) => capital(str(p.category_name)) || '—' },
    { key: 'price', header: 'Price', align: 'right', width: '7rem', sortable: sorting, render: (p) => <span className="tabular">{naira(p.price)}</span> },
    {
      key: 'stock',
      header: 'Quantity',
      width: '7.5rem',
      sortable: sorting,
      render: (p) => <StockBadge quantity={p.quantity_in_stock} reorderPoint={p.reorder_point} unit={str(p.unit_of_measure)} />,
    },
    {
      key: 'worth',
      header: 'Worth',
      align: 'right',
      width: '7.5rem',
      render: (p) => {
        const w = stockWorth(p.quantity_in_stock, p.cost_price, p.price);
        const text = formatMoney(toNaira(w.kobo));
        return w.atCost ? (
          <span className="tabular">{text}</span>
        ) : (
          <Tooltip label="At the selling price. Add a cost price to the product for what it cost you.">
            <span className={`tabular ${styles.muted}`}>{text}</span>
          </Tooltip>
        );
      },
    },
  ];

  const filtered = !!term || !!category;
  // A search or a category that finds nothing says so first, whether or not the stock filter is on.
  const empty = filtered ? (
    <EmptyBlock title="No products match" description="Try part of the name, the SKU or the barcode, or clear the filters." />
  ) : low ? (
    <EmptyBlock title="Nothing is running low" description="Every product with a reorder point has more than it."
      action={<Button variant="secondary" onClick={() => setParams({})}>Show all products</Button>} />
  ) : (
    <EmptyBlock
      icon="Boxes"
      title="No products yet"
      description="Add the things you sell, or bring them in from a spreadsheet."
      action={canCreate ? (
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <Button variant="secondary" onClick={() => setImportOpen(true)}>Import</Button>
          <Button icon="Plus" onClick={() => setNewOpen(true)}>New product</Button>
        </div>
      ) : undefined}
    />
  );

  const actions = (
    <PageActions>
      {canExport && <PageActionButton outline icon="Download" onClick={() => void doExport()} disabled={exporting}>{exporting ? 'Saving...' : 'Export'}</PageActionButton>}
      {canCreate && <PageActionButton outline icon="Upload" onClick={() => setImportOpen(true)}>Import</PageActionButton>}
      {canCreate && <PageActionButton icon="Plus" onClick={() => setNewOpen(true)}>New product</PageActionButton>}
    </PageActions>
  );

  return (
    <PageLayout title="Inventory" actions={actions}>
      {list.isError && !list.data ? (
        <LoadErrorBlock noun="your products" retry={() => list.refetch()} />
      ) : (
        <DataTable
          label="Products"
          columns={columns}
          data={list.data?.items ?? []}
          rowKey={(p) => str(p.id)}
          onRowClick={(p) => navigate(`/inventory/${encodeURIComponent(str(p.id))}`)}
          loading={list.isLoading || !ready}
          page={page}
          total={list.data?.total ?? 0}
          pageSize={PAGE}
          onPageChange={setPage}
          noun="products"
          sort={sorting ? sort : null}
          onSort={(key) => setSort((s) => (s.key === key ? { key, dir: s.dir === 'asc' ? 'desc' : 'asc' } : { key, dir: FIRST_DIR[key] ?? 'asc' }))}
          emptyState={empty}
          search={<SearchField aria-label="Search products" placeholder="Search name, SKU or barcode" value={search} onChange={(e) => setSearch(e.target.value)} />}
          tools={
            <>
              <FilterMenu
                label="Category"
                anyLabel="All categories"
                value={category}
                options={(categories.data ?? []).map((c) => ({ value: c.id || c.name, label: capital(c.name) }))}
                onChange={setCategory}
              />
              <FilterMenu
                label="Stock"
                anyLabel="All stock"
                value={low ? 'low' : ''}
                options={[{ value: 'low', label: 'Running low' }]}
                onChange={(v) => setParams(v === 'low' ? { stock: 'low' } : {})}
              />
            </>
          }
          actions={canCats ? <ToolButton onClick={() => setCatsOpen(true)}>Categories</ToolButton> : undefined}
        />
      )}
      {newOpen && <NewProductDialog open onClose={() => setNewOpen(false)} />}
      {catsOpen && (
        <CategoriesDialog open onClose={() => setCatsOpen(false)} canRename={env.can('inventory:update')} canDelete={env.can('inventory:delete')} canAdd={canCreate} />
      )}
      {importDialog?.(importOpen, () => setImportOpen(false))}
    </PageLayout>
  );
}
