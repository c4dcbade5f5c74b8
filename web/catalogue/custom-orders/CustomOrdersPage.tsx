// Requests for things made to order: the list, a new request, comments, status, and the invoice
// with its online payment link. All of it lives on the cloud, so it works only online.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { readCount } from '../../data/lib';
import { cloudErrorText, customOrdersApi, inventoryApi, responseStatus } from '../../data/cloud';
import {
  addInvoiceLine,
  copyWithEmailBody,
  customOrderAddress,
  customOrderStatusLabel,
  firstName,
  invoiceBody,
  invoiceKobo,
  isEmailLike,
  otherCustomOrderStatuses,
  requestBody,
  type InvoiceLine,
  type RequestForm,
} from '../../data/customers';
import { isObj, num, textOf as str } from '../../data/lib';
import { money } from '../../data/money';
import { PageLayout } from '../../shell/app';
import { NumberKeypad } from '../../shell/app/shared/keypad';
import { useTillEnv } from '../../shell/app/shift';
import {
  Button,
  DataTable,
  Dialog,
  EmptyBlock,
  Field,
  formatAsOf,
  formatDate,
  formatDateTime,
  formatPhone,
  IconButton,
  CountField,
  numberProblem,
  SearchField,
  SelectField,
  StatusBadge,
  TextArea,
  TextField,
  useToast,
  type Column,
} from '../../shell/ui';
import styles from './custom-orders.module.css';

type Request = Record<string, unknown>;
type Open = { kind: 'view' | 'comment' | 'status' | 'invoice' | 'noemail'; request: Request } | { kind: 'new' } | null;

const PAGE = 20;
const KEEP = 12 * 3600_000;
const kobo = (naira: number) => Math.round(naira * 100);

function useRefresh() {
  const client = useQueryClient();
  return () => client.invalidateQueries({ queryKey: ['custom-orders'] });
}

export function CustomOrdersPage() {
  const env = useTillEnv();
  const online = env.online;
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<Open>(null);
  const list = useQuery({
    queryKey: ['custom-orders', 'list', page],
    queryFn: async () => {
      const ans = (await customOrdersApi.list({ page_number: page, page_size: PAGE })) as { data?: Request[]; total?: number };
      const rows = Array.isArray(ans?.data) ? ans.data.filter(isObj) : [];
      return { rows, total: typeof ans?.total === 'number' ? ans.total : rows.length, at: Date.now() };
    },
    enabled: online,
    gcTime: KEEP,
    staleTime: 0,
  });

  const columns: Column<Request>[] = useMemo(
    () => [
      { key: 'ref', header: 'Request', width: 130, render: (r) => str(r.reference) },
      { key: 'customer', header: 'Customer', render: (r) => str(r.name) || '—' },
      { key: 'phone', header: 'Phone', width: 160, render: (r) => (str(r.phone_no) ? formatPhone(str(r.phone_no)) : '—') },
      { key: 'for', header: 'For', render: (r) => str(r.item_name) || 'Something new' },
      { key: 'status', header: 'Status', width: 130, render: (r) => <StatusBadge status={str(r.status)}>{customOrderStatusLabel(r.status)}</StatusBadge> },
      { key: 'received', header: 'Received', width: 130, align: 'right', render: (r) => formatDate(str(r.created_at)) },
    ],
    [],
  );

  const rows = list.data?.rows ?? [];
  const stamp = !online && list.data ? `Offline · as of ${formatAsOf(list.data.at)}` : null;
  const show = (request: Request) => setOpen({ kind: 'view', request });

  return (
    <PageLayout
      title="Custom orders"
      actions={
        <>
          {stamp && <span className={styles.stamp}>{stamp}</span>}
          <Button icon="Plus" disabled={!online} onClick={() => setOpen({ kind: 'new' })}>
            New request
          </Button>
        </>
      }
    >
      {!online && !list.data ? (
        <div className={styles.notice} role="status">
          <EmptyBlock
            icon="WifiOff"
            title={<strong>Custom orders need the internet</strong>}
            description="It comes back by itself when this computer is online again. Selling, products and customers keep working."
          />
        </div>
      ) : (
        <DataTable
          columns={columns}
          data={rows}
          rowKey={(r) => str(r.id)}
          loading={online && list.isLoading}
          page={page}
          total={list.data?.total ?? 0}
          pageSize={PAGE}
          onPageChange={setPage}
          noun="requests"
          offline={!online}
          label="Custom orders"
          onRowClick={show}
          emptyState={
            list.isError ? (
              <EmptyBlock icon="AlertTriangle" title="Could not load the custom orders" description={cloudErrorText(list.error, 'Check your connection and try again.')} action={<Button onClick={() => void list.refetch()}>Try again</Button>} />
            ) : (
              <EmptyBlock icon="FileText" title="No custom orders yet" description="When a customer asks for something made for them, add it here so you can follow it through." />
            )
          }
        />
      )}
      {open?.kind === 'new' && <NewRequestDialog onClose={() => setOpen(null)} />}
      {open?.kind === 'view' && (
        <RequestDialog
          request={open.request}
          online={online}
          onClose={() => setOpen(null)}
          onAct={(kind) => setOpen({ kind: kind === 'invoice' && !str(open.request.email) ? 'noemail' : kind, request: open.request })}
        />
      )}
      {open?.kind === 'comment' && <CommentDialog request={open.request} onDone={show} onBack={() => show(open.request)} />}
      {open?.kind === 'status' && <StatusDialog request={open.request} onDone={show} onBack={() => show(open.request)} />}
      {open?.kind === 'invoice' && <InvoiceDialog request={open.request} onDone={() => setOpen(null)} onBack={() => show(open.request)} />}
      {open?.kind === 'noemail' && (
        <CopyWithEmailDialog request={open.request} onCopied={(copy) => setOpen({ kind: 'invoice', request: copy })} onBack={() => show(open.request)} />
      )}
    </PageLayout>
  );
}

const EMPTY_FORM: RequestForm = { name: '', phone_no: '', email: '', description: '', address: '', howMany: '1' };

export function requestErrorText(e: unknown): string {
  const status = responseStatus(e);
  const detail = isObj((e as { response?: { data?: unknown } })?.response?.data) ? (e as { response: { data: Record<string, unknown> } }).response.data.detail : undefined;
  if (status === 403 && typeof detail === 'string' && detail) return detail;
  if (status === 404) return "The business, item or customer wasn't found.";
  return cloudErrorText(e, "Couldn't save the request. Check your connection and try again.");
}

function NewRequestDialog({ onClose }: { onClose: () => void }) {
  const toast = useToast();
  const refresh = useRefresh();
  const [f, setF] = useState<RequestForm>(EMPTY_FORM);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const set = (k: keyof RequestForm) => (e: { target: { value: string } }) => setF((x) => ({ ...x, [k]: e.target.value }));
  const ready =
    f.name.trim() !== '' && f.phone_no.trim() !== '' && f.description.trim() !== '' && numberProblem(readCount(f.howMany), false) === null;
  const changed = JSON.stringify(f) !== JSON.stringify(EMPTY_FORM);

  const add = async () => {
    setBusy(true);
    setError('');
    try {
      await customOrdersApi.create(requestBody(f));
      await refresh();
      setF(EMPTY_FORM);
      toast.success('Request added');
      onClose();
    } catch (e) {
      setError(requestErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      dirty={changed}
      title="New request"
      description="What the customer wants made, and how to reach them about it."
      width={520}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button busy={busy} disabled={!ready || busy} onClick={() => void add()}>{busy ? 'Adding...' : 'Add request'}</Button>
        </>
      }
    >
      <div className={styles.form}>
        <div className={styles.pair}>
          <Field label="Name">
            <TextField value={f.name} onChange={set('name')} autoFocus />
          </Field>
          <Field label="Phone">
            <TextField value={f.phone_no} onChange={set('phone_no')} placeholder="0801 234 5678" inputMode="tel" />
          </Field>
        </div>
        <Field label="Email (optional)">
          <TextField value={f.email} onChange={set('email')} type="email" />
        </Field>
        <Field label="What they want">
          <TextArea rows={4} value={f.description} onChange={set('description')} placeholder="e.g. A birthday cake for 20, chocolate, “Happy 40th Tolu” on top" />
        </Field>
        <div className={styles.pair}>
          <Field label="Address (optional)">
            <TextField value={f.address} onChange={set('address')} placeholder="Street, area, city" />
          </Field>
          <CountField label="How many" value={f.howMany} onValueChange={(v) => setF((x) => ({ ...x, howMany: v }))} />
        </div>
        {error && <p role="alert" className={styles.error}>{error}</p>}
      </div>
    </Dialog>
  );
}

function RequestDialog({ request: r, online, onClose, onAct }: { request: Request; online: boolean; onClose: () => void; onAct: (kind: 'comment' | 'status' | 'invoice') => void }) {
  const address = customOrderAddress(r.address);
  const rows: Array<[string, string]> = [
    ['Customer', str(r.name) || 'No name'],
    ['Phone', str(r.phone_no) ? formatPhone(str(r.phone_no)) : 'Not given'],
    ['Email', str(r.email) || 'Not given'],
    ...(str(r.item_name) ? [['For', str(r.item_name)] as [string, string]] : []),
    ...(address ? [['Address', address] as [string, string]] : []),
  ];
  return (
    <Dialog
      open
      onClose={onClose}
      title={`Request ${str(r.reference)}`}
      description={`Received ${formatDateTime(str(r.created_at))}`}
      width={540}
      footerStart={<StatusBadge status={str(r.status)}>{customOrderStatusLabel(r.status)}</StatusBadge>}
      footer={
        <>
          <Button variant="secondary" disabled={!online} onClick={() => onAct('comment')}>Add comment</Button>
          <Button variant="secondary" disabled={!online} onClick={() => onAct('status')}>Update status</Button>
          <Button icon="Send" disabled={!online} onClick={() => onAct('invoice')}>Send invoice</Button>
        </>
      }
    >
      <dl className={styles.detail}>
        {rows.map(([k, v]) => (
          <div key={k} className={styles.detailRow}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      <h4 className={styles.subhead}>What they want</h4>
      <p className={styles.description}>{str(r.description)}</p>
    </Dialog>
  );
}

function CommentDialog({ request: r, onDone, onBack }: { request: Request; onDone: (r: Request) => void; onBack: () => void }) {
  const toast = useToast();
  const refresh = useRefresh();
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      const answer = (await customOrdersApi.addComment(str(r.id), text.trim())) as Request;
      await refresh();
      toast.success('Comment saved');
      onDone(isObj(answer) && answer.id ? answer : r);
    } catch (e) {
      setError(cloudErrorText(e, "Couldn't save the comment. Check your connection and try again."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onBack}
      title="Add comment"
      description={`On request ${str(r.reference)}.`}
      width={480}
      footer={
        <>
          <Button variant="ghost" onClick={onBack}>Back</Button>
          <Button busy={busy} disabled={busy || !text.trim()} onClick={() => void save()}>{busy ? 'Saving...' : 'Save comment'}</Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label="Comment" hint="It's kept with the request. Comments don't show in the app yet.">
          <TextArea rows={4} value={text} onChange={(e) => setText(e.target.value)} placeholder="e.g. Called her, she wants it by Friday" autoFocus />
        </Field>
        {error && <p role="alert" className={styles.error}>{error}</p>}
      </div>
    </Dialog>
  );
}

function StatusDialog({ request: r, onDone, onBack }: { request: Request; onDone: (r: Request) => void; onBack: () => void }) {
  const toast = useToast();
  const refresh = useRefresh();
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      const answer = (await customOrdersApi.updateStatus(str(r.id), status)) as Request;
      await refresh();
      toast.success(`Marked ${status}`);
      onDone(isObj(answer) && answer.id ? answer : { ...r, status });
    } catch (e) {
      setError(cloudErrorText(e, "Couldn't change the status. Check your connection and try again."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onBack}
      title="Update status"
      description={`Currently ${str(r.status).toLowerCase()}.`}
      width={420}
      footer={
        <>
          <Button variant="ghost" onClick={onBack}>Back</Button>
          <Button busy={busy} disabled={busy || !status} onClick={() => void save()}>
            {busy ? 'Saving...' : status ? `Mark ${status}` : 'Update status'}
          </Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label="New status">
          <SelectField
            value={status}
            placeholder="Choose a status"
            onChange={(e) => setStatus(e.target.value)}
            options={otherCustomOrderStatuses(r.status).map((s) => ({ value: s, label: customOrderStatusLabel(s) }))}
          />
        </Field>
        {error && <p role="alert" className={styles.error}>{error}</p>}
      </div>
    </Dialog>
  );
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

function InvoiceDialog({ request: r, onDone, onBack }: { request: Request; onDone: () => void; onBack: () => void }) {
  const toast = useToast();
  const [lines, setLines] = useState<InvoiceLine[]>([]);
  const [note, setNote] = useState('');
  const [search, setSearch] = useState('');
  const term = useDebounced(search.trim(), 250);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [pad, setPad] = useState<{ line: InvoiceLine; anchor: HTMLElement } | null>(null);
  const seeded = useRef(false);
  const itemId = str(r.item_id);

  const named = useQuery({
    queryKey: ['inventory', 'item', itemId],
    enabled: itemId !== '',
    staleTime: 60_000,
    retry: false,
    queryFn: async () => (await inventoryApi.get(itemId)) as Record<string, unknown>,
  });
  useEffect(() => {
    const p = named.data;
    if (!p || seeded.current) return;
    seeded.current = true;
    setLines((ls) => (ls.length ? ls : addInvoiceLine([], { item_id: itemId, name: str(p.name) || str(r.item_name), price: num(p.price) })));
  }, [named.data, itemId, r.item_name]);

  const found = useQuery({
    queryKey: ['inventory', 'invoice-search', term],
    enabled: term !== '',
    staleTime: 30_000,
    queryFn: async () => {
      const ans = (await inventoryApi.list({ search_term: term, page_size: 6, page_number: 1 })) as { inventory?: Record<string, unknown>[] } | Record<string, unknown>[];
      return Array.isArray(ans) ? ans : (ans.inventory ?? []);
    },
  });

  const totalKobo = invoiceKobo(lines);
  const send = async () => {
    setBusy(true);
    setError('');
    try {
      await customOrdersApi.createInvoice(str(r.id), invoiceBody(r, lines, note));
      toast.success(`Invoice sent to ${str(r.email)}`);
      onDone();
    } catch (e) {
      setError(cloudErrorText(e, "The invoice wasn't sent. Check your connection and try again."));
    } finally {
      setBusy(false);
    }
  };

  const results = found.data ?? [];
  return (
    <Dialog
      open
      onClose={onBack}
      dirty={lines.length > 0 || note.trim() !== ''}
      title="Send invoice"
      description={`To ${str(r.name)}, ${str(r.email)}, with a link to pay online.`}
      width={600}
      footerStart={
        <span className={styles.total}>
          Total <strong aria-label="Invoice total">{money(totalKobo)}</strong>
        </span>
      }
      footer={
        <>
          <Button variant="ghost" onClick={onBack}>Back</Button>
          <Button icon="Send" busy={busy} disabled={busy || lines.length === 0} onClick={() => void send()}>{busy ? 'Sending...' : 'Send invoice'}</Button>
        </>
      }
    >
      <div className={styles.form}>
        <h4 className={styles.subhead}>What they're paying for</h4>
        {lines.length === 0 ? (
          <p className={styles.muted}>Products from your inventory, at their price.</p>
        ) : (
          <ul className={styles.lines} aria-label="Invoice lines">
            {lines.map((l) => (
              <li key={l.item_id} className={styles.line}>
                <div className={styles.lineName}>
                  <span>{l.name}</span>
                  <span className={styles.muted}>{`${money(kobo(l.price))} each`}</span>
                </div>
                <Button
                  size="s"
                  variant="secondary"
                  aria-label={`How many ${l.name}: ${l.quantity}. Change it`}
                  // While the number pad is open its keys are its own: Escape closes the pad, not the invoice.
                  data-own-keys={pad?.line.item_id === l.item_id ? '' : undefined}
                  onClick={(e) => setPad({ line: l, anchor: e.currentTarget })}
                >
                  {`× ${l.quantity}`}
                </Button>
                <span className={styles.amount}>{money(kobo(l.price) * l.quantity)}</span>
                <IconButton size="s" icon="X" label={`Remove ${l.name}`} onClick={() => setLines((ls) => ls.filter((x) => x.item_id !== l.item_id))} />
              </li>
            ))}
          </ul>
        )}
        <div>
          <SearchField
            aria-label="Find a product"
            placeholder={lines.length ? 'Add another product...' : 'Find a product...'}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search.trim() !== '' && (
            <div role="status" className={styles.muted}>
              {found.isFetching || term !== search.trim() ? (
                'Looking...'
              ) : results.length === 0 ? (
                `No product called "${term}".`
              ) : (
                <ul className={styles.results} aria-label="Products found">
                  {results.map((p) => (
                    <li key={str(p.id)}>
                      <button
                        type="button"
                        className={styles.result}
                        onClick={() => {
                          setLines((ls) => addInvoiceLine(ls, { item_id: str(p.id) || str(p._id), name: str(p.name), price: num(p.price) }));
                          setSearch('');
                        }}
                      >
                        <span>{str(p.name)}</span>
                        <span>{money(kobo(num(p.price)))}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </div>
        <Field label="Note (optional)">
          <TextArea rows={3} value={note} onChange={(e) => setNote(e.target.value)} placeholder="e.g. Ready on Friday. Pay before collection." />
        </Field>
        {error && <p role="alert" className={styles.error}>{error}</p>}
      </div>
      {pad && (
        <NumberKeypad
          anchor={pad.anchor}
          title={`${pad.line.name}: how many`}
          start={pad.line.quantity}
          maxLength={4}
          check={(v) => (v >= 1 ? { ok: true } : { ok: false, warn: 'At least 1' })}
          onOk={(v) => {
            setLines((ls) => ls.map((x) => (x.item_id === pad.line.item_id ? { ...x, quantity: Math.floor(v) } : x)));
            setPad(null);
          }}
          onCancel={() => setPad(null)}
        />
      )}
    </Dialog>
  );
}

const EXAMPLE_EMAIL = 'name@example.com';

function CopyWithEmailDialog({ request: r, onCopied, onBack }: { request: Request; onCopied: (copy: Request) => void; onBack: () => void }) {
  const refresh = useRefresh();
  const who = firstName(r.name);
  const [email, setEmail] = useState('');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const bad = tried && !isEmailLike(email);
  const copy = async () => {
    setTried(true);
    if (!isEmailLike(email)) return;
    setBusy(true);
    setError('');
    try {
      const made = (await customOrdersApi.create(copyWithEmailBody(r, email))) as Request;
      await refresh();
      onCopied({ ...r, id: made?.id, reference: made?.reference ?? r.reference, status: 'pending', email: email.trim() });
    } catch (e) {
      setError(cloudErrorText(e, "The copy wasn't made. Check your connection and try again."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onBack}
      title="This request has no email"
      description={`Vorna sends the invoice and its payment link by email. A request's email can't be added yet, so make a copy of this request with ${who}'s email and send the invoice from the copy.`}
      width={500}
      footer={
        <>
          <Button variant="ghost" onClick={onBack}>Back</Button>
          <Button busy={busy} disabled={busy} onClick={() => void copy()}>{busy ? 'Copying...' : 'Make a copy with this email'}</Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label={`${who}'s email`} error={bad ? `Enter an email like ${EXAMPLE_EMAIL}.` : undefined}>
          <TextField type="email" value={email} placeholder={EXAMPLE_EMAIL} invalid={bad} onChange={(e) => setEmail(e.target.value)} autoFocus />
        </Field>
        {error && <p role="alert" className={styles.error}>{error}</p>}
      </div>
    </Dialog>
  );
}
