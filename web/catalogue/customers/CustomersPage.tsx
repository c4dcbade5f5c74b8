// The shop's customers: a searchable list, a side panel with what each has bought and spent, and
// the dialogs to add, change and delete them.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { customersApi } from '../../data/cloud';
import { customersCsv, customersFromPages, exportFileName, exportToFile } from '../../data/csv';
import { saveToDownloads } from '../../shell/app/shared/downloads';
import { customerFigures, customerForm, customerPayload, customerSaleStatus, type CustomerForm } from '../../data/customers';
import { toNaira } from '../../data/money';
import { reportSalesPage, type ReportSale } from '../../data/sales';
import { PageLayout, useStore } from '../../shell/app';
import {
  Button,
  DataTable,
  DetailGrid,
  Dialog,
  EmptyBlock,
  Field,
  formatDate,
  formatDateTime,
  formatMoney,
  formatPhone,
  IconButton,
  LoadErrorBlock,
  Menu,
  MenuItem,
  MenuTriggerButton,
  Notice,
  PageActionButton,
  SidePanel,
  PageActions,
  SearchField,
  SelectField,
  StatusBadge,
  TextField,
  useToast,
  type Column,
} from '../../shell/ui';
import { errorText, str, useInventoryEnv, useServiceReady } from '../inventory/common';
import { useDebounced } from '../inventory/ProductList';
import styles from '../inventory/inventory.module.css';

type Customer = Record<string, unknown>;
const PAGE = 20;

function useAllSales() {
  const env = useInventoryEnv();
  return useQuery({
    queryKey: ['sales', 'all-for-customers'],
    enabled: env.ready && !!env.engine,
    staleTime: 60_000,
    queryFn: async () => {
      const out: ReportSale[] = [];
      let after: string | null = null;
      do {
        const page = await reportSalesPage(env.engine!.driver, {}, { limit: 2000, after: after ?? undefined });
        out.push(...page.sales);
        after = page.next;
      } while (after);
      return out;
    },
  });
}

const nameOf = (c: Customer) => str(c.name) || 'No name';

export function CustomersPage() {
  const env = useInventoryEnv();
  const st = useStore();
  const toast = useToast();
  const ready = useServiceReady();
  const [params, setParams] = useSearchParams();
  const selected = params.get('customer');
  const [search, setSearch] = useState('');
  const term = useDebounced(search.trim(), 300);
  const [page, setPage] = useState(1);
  const [editing, setEditing] = useState<Customer | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Customer | null>(null);
  const [exporting, setExporting] = useState(false);
  useEffect(() => setPage(1), [term]);

  const list = useQuery({
    queryKey: ['customers', 'list', term, page],
    enabled: ready,
    placeholderData: keepPreviousData,
    queryFn: async () => {
      const answer = (await customersApi.list({ page_size: PAGE, page_number: page, ...(term ? { search_term: term } : {}) })) as {
        total_customers?: number;
        customers?: Customer[];
      };
      return { total: Number(answer.total_customers ?? 0), items: answer.customers ?? [] };
    },
  });
  const rows = list.data?.items ?? [];
  const select = (id: string | null) => setParams(id ? { customer: id } : {}, { replace: true });
  const canEdit = env.can('customer:update');
  const canDelete = env.can('customer:delete');

  const doExport = async () => {
    setExporting(true);
    try {
      if (env.ready && env.engine) {
        const done = await exportToFile(env.engine, st.native, 'customers');
        if (done.path) toast.success(`Saved all ${done.count} customer${done.count === 1 ? '' : 's'} to ${done.path}`);
      } else {
        // Without the store's own copy, the cloud's list is read whole and saved to Downloads.
        const all = await customersFromPages((params) => customersApi.list(params));
        await saveToDownloads(exportFileName('customers'), customersCsv(all));
        toast.success(`All ${all.length} customer${all.length === 1 ? '' : 's'} exported. Look in your Downloads folder.`);
      }
    } catch {
      toast.error('Could not export the customers. Nothing was saved. Try again.');
    } finally {
      setExporting(false);
    }
  };

  const columns: Column<Customer>[] = [
    {
      key: 'name',
      header: 'Name',
      render: (c) => `${nameOf(c)}${c.account_type === 'business' && str(c.company_name) ? ` · ${str(c.company_name)}` : ''}`,
    },
    { key: 'phone', header: 'Phone', width: '10rem', render: (c) => (str(c.phone_no) ? formatPhone(str(c.phone_no)) : '—') },
    { key: 'email', header: 'Email', render: (c) => str(c.email) || '—' },
    { key: 'added', header: 'Added', width: '8rem', render: (c) => (str(c.created_at) ? formatDate(str(c.created_at)) : '—') },
  ];
  if (canEdit || canDelete) {
    columns.push({
      key: 'more',
      header: '',
      width: '3.5rem',
      render: (c) => (
        <span onClick={(e) => e.stopPropagation()}>
          <Menu trigger={<MenuTriggerButton label={`More for ${nameOf(c)}`} />}>
            {canEdit && <MenuItem onSelect={() => setEditing(c)}>Edit details</MenuItem>}
            {canDelete && <MenuItem destructive onSelect={() => setDeleting(c)}>Delete customer</MenuItem>}
          </Menu>
        </span>
      ),
    });
  }

  const current = rows.find((c) => str(c.id) === selected) ?? null;
  const at = current ? rows.indexOf(current) : -1;

  return (
    <PageLayout
      title="Customers"
      actions={
        <PageActions>
          <PageActionButton outline icon="Download" disabled={exporting} onClick={() => void doExport()}>{exporting ? 'Saving...' : 'Export'}</PageActionButton>
          {env.can('customer:create') && <PageActionButton icon="Plus" onClick={() => setEditing('new')}>New customer</PageActionButton>}
        </PageActions>
      }
    >
      <div>
        {list.isError && !list.data ? (
          <LoadErrorBlock noun="your customers" retry={() => list.refetch()} />
        ) : (
          <DataTable
            label="Customers"
            columns={columns}
            data={rows}
            rowKey={(c) => str(c.id)}
            onRowClick={(c) => select(str(c.id))}
            selectedKey={selected}
            loading={list.isLoading || !ready}
            page={page}
            total={list.data?.total ?? 0}
            pageSize={PAGE}
            onPageChange={setPage}
            noun="customers"
            search={<SearchField aria-label="Search customers" placeholder="Search name, phone or email" value={search} onChange={(e) => setSearch(e.target.value)} />}
            emptyState={
              term ? (
                <EmptyBlock title="No customers match that search" description="Try part of the name, the phone number or the email." />
              ) : (
                <EmptyBlock icon="Users" title="No customers yet" description="People you add as customers show up here, with how to reach them." />
              )
            }
          />
        )}
        <SidePanel
          open={!!selected}
          onClose={() => select(null)}
          title={current ? nameOf(current) : 'Customer'}
          tools={
            <>
              <IconButton size="s" icon="ChevronUp" label="Customer above (↑)" disabled={!(at > 0)} onClick={() => at > 0 && select(str(rows[at - 1].id))} />
              <IconButton size="s" icon="ChevronDown" label="Customer below (↓)" disabled={!(at >= 0 && at < rows.length - 1)} onClick={() => at >= 0 && at < rows.length - 1 && select(str(rows[at + 1].id))} />
            </>
          }
          onKeyDown={(e) => {
            if (e.key === 'ArrowUp' && at > 0) (e.preventDefault(), select(str(rows[at - 1].id)));
            if (e.key === 'ArrowDown' && at >= 0 && at < rows.length - 1) (e.preventDefault(), select(str(rows[at + 1].id)));
          }}
          footer={
            current && (canEdit || canDelete) ? (
              <>
                {canDelete && <Button variant="ghost" tone="destructive" onClick={() => setDeleting(current)}>Delete customer</Button>}
                {canEdit && <Button variant="secondary" onClick={() => setEditing(current)}>Edit details</Button>}
              </>
            ) : undefined
          }
        >
          {selected && <CustomerPanel id={selected} seed={current} />}
        </SidePanel>
      </div>
      {editing && <CustomerDialog customer={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
      {deleting && (
        <DeleteCustomerDialog
          customer={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={() => {
            if (str(deleting.id) === selected) select(null);
          }}
        />
      )}
    </PageLayout>
  );
}

function CustomerPanel({ id, seed }: { id: string; seed: Customer | null }) {
  const env = useInventoryEnv();
  const navigate = useNavigate();
  const [all, setAll] = useState(false);
  const one = useQuery({ queryKey: ['customers', 'one', id], queryFn: async () => (await customersApi.get(id)) as Customer, placeholderData: seed ?? undefined });
  const sales = useAllSales();
  const c = one.data ?? seed;

  if (!c) return <LoadErrorBlock noun="this customer" retry={() => one.refetch()} />;
  const figures = sales.data ? customerFigures(sales.data, { id, name: c.name, phone_no: c.phone_no, email: c.email }) : null;
  const address = c.address && typeof c.address === 'object'
    ? ['street', 'city', 'state'].map((k) => str((c.address as Customer)[k])).filter(Boolean).join(', ')
    : str(c.address);
  const details = [
    { term: 'Phone', value: str(c.phone_no) ? formatPhone(str(c.phone_no)) : 'Not given' },
    { term: 'Email', value: str(c.email) || 'Not given' },
    { term: 'Address', value: address || 'Not given' },
    ...(c.account_type === 'business' ? [{ term: 'Business', value: str(c.company_name) || 'Name not given' }] : []),
    ...(str(c.created_at) ? [{ term: 'Customer since', value: formatDate(str(c.created_at)) }] : []),
  ];
  const shown = figures ? (all ? figures.sales : figures.sales.slice(0, 5)) : [];

  return (
    <>
        <div className={styles.stack}>
          {env.ready && (
            <div className={styles.tile}>
              <span className={styles.small}>Spent with you</span>
              <span className={styles.figure}>
                {sales.isError ? 'Not available' : figures ? formatMoney(toNaira(figures.spentKobo)) : '…'}
              </span>
              <span className={styles.small}>
                {sales.isError
                  ? 'Their sales could not be read.'
                  : figures
                    ? figures.count === 0 && figures.sales.length === 0
                      ? 'No sales to them yet'
                      : `${figures.count} sale${figures.count === 1 ? '' : 's'} · last on ${formatDate(new Date(figures.lastAtMs ?? 0).toISOString())}`
                    : ''}
              </span>
            </div>
          )}
          {figures && figures.unconfirmed.count > 0 && (
            <Notice tone="warning">
              {figures.unconfirmed.count === 1 ? 'A transfer' : `${figures.unconfirmed.count} transfers`} from them ({formatMoney(toNaira(figures.unconfirmed.kobo))}) not checked yet. Open the sale to mark it as received.
            </Notice>
          )}
          <DetailGrid items={details} />
          {figures && figures.sales.length > 0 && (
            <div>
              <strong>Sales</strong>
              <table className={styles.combos} aria-label="Their sales">
                <thead><tr><th>Time</th><th>Status</th><th style={{ textAlign: 'right' }}>Total</th></tr></thead>
                <tbody>
                  {shown.map((s) => (
                    <tr key={s.id} tabIndex={0} title={`Receipt ${s.reference ?? ''}`} style={{ cursor: 'pointer' }}
                      onClick={() => navigate(`/sales/${encodeURIComponent(s.id)}`)}
                      onKeyDown={(e) => { if (e.key === 'Enter') navigate(`/sales/${encodeURIComponent(s.id)}`); }}>
                      <td className="tabular">{s.at ? formatDateTime(s.at) : ''}</td>
                      <td><StatusBadge status={customerSaleStatus(s)}>{customerSaleStatus(s).replace(/^./, (x) => x.toUpperCase())}</StatusBadge></td>
                      <td className="tabular" style={{ textAlign: 'right' }}>{formatMoney(toNaira(s.total - s.returnedTotal))}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              {figures.sales.length > 5 && (
                <Button variant="link" size="xs" onClick={() => setAll((v) => !v)}>
                  {all ? 'Show the last 5' : `Show all ${figures.sales.length}`}
                </Button>
              )}
            </div>
          )}
        </div>
    </>
  );
}

function CustomerDialog({ customer, onClose }: { customer: Customer | null; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const initial = customerForm(customer);
  const [form, setForm] = useState<CustomerForm>(initial);
  const [busy, setBusy] = useState(false);
  const set = (k: keyof CustomerForm) => (v: string) => setForm((f) => ({ ...f, [k]: v }));
  const changed = JSON.stringify(form) !== JSON.stringify(initial);
  const can = form.name.trim() !== '' && (customer ? changed : true);
  const save = async () => {
    setBusy(true);
    try {
      if (customer) {
        await customersApi.update(str(customer.id), customerPayload(form, customer));
        toast.success('Changes saved');
      } else {
        await customersApi.create(customerPayload(form));
        toast.success(form.name.trim() ? `${form.name.trim()} added` : 'Customer added');
      }
      await client.invalidateQueries({ queryKey: ['customers'] });
      onClose();
    } catch (e) {
      toast.error(errorText(e, customer ? 'Could not save the changes. Try again.' : 'Could not add the customer. Try again.'));
    } finally {
      setBusy(false);
    }
  };
  const label = customer ? (busy ? 'Saving...' : 'Save changes') : busy ? 'Adding...' : 'Add customer';
  return (
    <Dialog open onClose={onClose} title={customer ? 'Edit details' : 'New customer'}
      footer={<><Button variant="ghost" onClick={onClose}>Cancel</Button><Button busy={busy} disabled={!can} onClick={() => void save()}>{label}</Button></>}>
      <form className={styles.stack} onSubmit={(e) => { e.preventDefault(); if (can) void save(); }}>
        <Field label="Name"><TextField autoFocus value={form.name} onChange={(e) => set('name')(e.target.value)} /></Field>
        <Field label="Phone (optional)"><TextField inputMode="tel" placeholder="0801 234 5678" value={form.phone_no} onChange={(e) => set('phone_no')(e.target.value)} /></Field>
        <Field label="Email (optional)"><TextField type="email" value={form.email} onChange={(e) => set('email')(e.target.value)} /></Field>
        <Field label="Address (optional)"><TextField placeholder="Street, area, city" value={form.address} onChange={(e) => set('address')(e.target.value)} /></Field>
        <Field label="They buy as">
          <SelectField value={form.account_type} onChange={(e) => set('account_type')(e.target.value)}
            options={[{ value: 'individual', label: 'A person' }, { value: 'business', label: 'A business' }]} />
        </Field>
        {form.account_type === 'business' && (
          <Field label="Business name (optional)"><TextField value={form.company_name} onChange={(e) => set('company_name')(e.target.value)} /></Field>
        )}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function DeleteCustomerDialog({ customer, onClose, onDeleted }: { customer: Customer; onClose: () => void; onDeleted: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const name = str(customer.name);
  const remove = async () => {
    setBusy(true);
    try {
      await customersApi.remove(str(customer.id));
      await client.invalidateQueries({ queryKey: ['customers'] });
      toast.success(name ? `${name} deleted` : 'Customer deleted');
      onDeleted();
      onClose();
    } catch (e) {
      toast.error(errorText(e, 'Could not delete the customer. Try again.'));
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={onClose} title={name ? `Delete ${name}?` : 'Delete this customer?'}
      footer={<><Button variant="ghost" onClick={onClose}>Keep</Button><Button tone="destructive" busy={busy} onClick={() => void remove()}>{busy ? 'Deleting...' : 'Delete'}</Button></>}>
      <p>They come off your customer list for good. Sales you already made to them keep their name.</p>
    </Dialog>
  );
}
