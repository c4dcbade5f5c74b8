// One online order: where it stands, what is in it, its history, its customer and how they follow it,
// with the status, due date and delete actions.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { toSVG } from 'bwip-js/browser';
import { useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { cloudErrorText, ordersApi, responseStatus } from '../../data/cloud';
import { num, textOf as str } from '../../data/lib';
import { money } from '../../data/money';
import {
  barcodeImage,
  dueDay,
  dueLine,
  dueText,
  isFinalStatus,
  nextStatus,
  offeredStatuses,
  ORDER_STATUS_LABELS,
  orderHistory,
  orderItems,
  orderLocation,
  orderName,
  orderProgress,
  orderStatus,
  orderTotalKobo,
  orderUnits,
  PROGRESS_STEPS,
  statusUpdateBody,
  trackingLink,
  etaFromDay,
  type OrderStatus,
} from '../../data/orders';
import { InternetNotice, PageLayout } from '../../shell/app';
import { savePictureToDownloads } from '../../shell/app/shared/downloads';
import {
  Button,
  CardSection,
  copyText,
  cx,
  DateInput,
  Dialog,
  EmptyBlock,
  Field,
  LoadErrorBlock,
  formatDateTime,
  formatDay,
  formatPhone,
  Menu,
  MenuItem,
  MenuSeparator,
  MenuTriggerButton,
  PageActions,
  PageActionButton,
  QrCode,
  qrCodePng,
  SelectField,
  SkeletonRows,
  TextArea,
  TextField,
  theme,
  statusTone,
  useToast,
} from '../../shell/ui';
import styles from './orders.module.css';

type Order = Record<string, unknown>;
type Open = 'status' | 'due' | 'delete' | 'qr' | null;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const lineKobo = (it: Order) => Math.round(num(it.price) * 100) * num(it.quantity);
const dotColor = (s: OrderStatus) => theme.status[statusTone(s)].dot;

export function countLine(order: Order): string {
  const items = orderItems(order);
  const units = orderUnits(order);
  return `${plural(units, 'item')}${items.length > 1 ? ` · ${plural(items.length, 'product')}` : ''}`;
}

// Orders live only on the cloud: offline there is nothing to show but the notice.
export function OrderPage() {
  return (
    <InternetNotice title="Order">
      <OrderScreen />
    </InternetNotice>
  );
}

function OrderScreen() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const toast = useToast();
  const [open, setOpen] = useState<Open>(null);
  const q = useQuery({ queryKey: ['order', id], queryFn: async () => (await ordersApi.get(id)) as Order, retry: false });

  if (q.isLoading) {
    return (
      <PageLayout title="Order" showBack>
        <div aria-label="Loading the order">
          <SkeletonRows rows={5} />
        </div>
      </PageLayout>
    );
  }
  // An order deleted elsewhere answers 404 even when an older copy is still held here.
  const gone = responseStatus(q.error) === 404;
  const order = gone ? undefined : q.data;
  if (!order && q.isError && !gone) {
    return (
      <PageLayout title="Order" showBack>
        <LoadErrorBlock noun="this order" retry={() => void q.refetch()} />
      </PageLayout>
    );
  }
  if (!order) {
    return (
      <PageLayout title="Order" showBack>
        <EmptyBlock icon="PackageX" title="This order could not be found. It may have been deleted." action={<Button onClick={() => navigate('/orders')}>Go to Orders</Button>} />
      </PageLayout>
    );
  }

  const name = orderName(order);
  const status = orderStatus(order);
  const final = isFinalStatus(status);
  const progress = orderProgress(order);
  const due = dueLine(order);
  const place = orderLocation(order);
  const items = orderItems(order);
  const owner = (order.owner && typeof order.owner === 'object' ? order.owner : {}) as Order;
  const link = trackingLink(str(order.id) || id);
  const history = orderHistory(order);

  const saveBarcode = async () => {
    let answer: unknown = null;
    try {
      answer = await ordersApi.barcode(str(order.id) || id);
    } catch {
      // No picture from the cloud: the code is drawn here instead.
    }
    const source = barcodeImage(answer, str(order.reference) || str(order.id) || id);
    const src =
      source.kind === 'image'
        ? source.src
        : toSVG({ bcid: 'code128', text: source.code, scale: 3, height: 12, includetext: true, textxalign: 'center', paddingwidth: 10, paddingheight: 10, backgroundcolor: 'FFFFFF' });
    try {
      await savePictureToDownloads(src, `${name}-barcode`);
      toast.success('Barcode saved to your Downloads folder.');
    } catch {
      toast.error('Could not save the barcode.');
    }
  };

  const actions = (
    <PageActions>
      <Menu trigger={<MenuTriggerButton label="More" />}>
        {!final && <MenuItem icon="Calendar" onSelect={() => setOpen('due')}>Change due date</MenuItem>}
        {!final && <MenuSeparator />}
        <MenuItem destructive onSelect={() => setOpen('delete')}>Delete order</MenuItem>
      </Menu>
      {!final && <PageActionButton icon="RefreshCw" onClick={() => setOpen('status')}>Update status</PageActionButton>}
    </PageActions>
  );

  return (
    <PageLayout title={name} showBack actions={actions}>
      <div className={styles.stack}>
        <div className={styles.summary}>
          <section className={styles.tile} aria-label="Where it stands">
            <span className={styles.small}>Where it stands</span>
            <span className={styles.status}>
              <span className={styles.dot} style={{ background: dotColor(status) }} aria-hidden />
              {ORDER_STATUS_LABELS[status]}
            </span>
            <span className={due.kind === 'late' ? styles.late : styles.muted}>
              {dueText(due, formatDay)}
              {place ? ` · ${place}` : ''}
            </span>
            {!progress.hidden && (
              <ol className={styles.steps} aria-label="Progress">
                {PROGRESS_STEPS.map((s, i) => (
                  <li
                    key={s}
                    className={cx(styles.step, i <= progress.reached && styles.lit, i === progress.reached && styles.current)}
                    aria-current={i === progress.reached ? 'step' : undefined}
                  >
                    <span className={styles.bar} />
                    {ORDER_STATUS_LABELS[s]}
                  </li>
                ))}
              </ol>
            )}
          </section>
          <section className={styles.tile} aria-label="Order total">
            <span className={styles.small}>Order total</span>
            <span className={styles.figure}>{money(orderTotalKobo(order))}</span>
            <span className={styles.muted}>{countLine(order)}</span>
          </section>
        </div>
        <div className={styles.columns}>
          <div className={styles.stack}>
            <CardSection title="Items" aside={plural(items.length, 'product')} flush>
              <table className={styles.table} aria-label="Items">
                <thead>
                  <tr>
                    <th>Product</th>
                    <th className={styles.num}>Qty</th>
                    <th className={styles.num}>Price</th>
                    <th className={styles.num}>Amount</th>
                  </tr>
                </thead>
                <tbody>
                  {items.map((it, i) => (
                    <tr key={`${str(it.item_id)}-${i}`}>
                      <td>{str(it.name) || 'Item'}</td>
                      <td className={styles.num}>{num(it.quantity)}</td>
                      <td className={styles.num}>{money(Math.round(num(it.price) * 100))}</td>
                      <td className={styles.num}>{money(lineKobo(it))}</td>
                    </tr>
                  ))}
                </tbody>
                <tfoot>
                  <tr>
                    <td colSpan={3}>Total</td>
                    <td className={styles.num}>{money(orderTotalKobo(order))}</td>
                  </tr>
                </tfoot>
              </table>
            </CardSection>
            <CardSection title="History" aside="Newest first">
              <ol className={styles.history} aria-label="History">
                {history.map((e, i) => (
                  <li key={i} className={styles.entry}>
                    <span className={styles.dot} style={{ background: i === 0 ? dotColor(e.status) : theme.status.grey.dot }} aria-hidden />
                    <div>
                      <div className={styles.entryTitle}>{ORDER_STATUS_LABELS[e.status]}</div>
                      <div className={styles.muted}>
                        {e.date ? formatDateTime(e.date) : 'No date'}
                        {e.location ? ` · ${e.location}` : ''}
                      </div>
                      {e.note && <div className={styles.note}>{e.note}</div>}
                    </div>
                  </li>
                ))}
              </ol>
            </CardSection>
          </div>
          <div className={styles.stack}>
            <CardSection title="Customer">
              <dl className={styles.detail}>
                <dt>Name</dt>
                <dd>{str(owner.name) || 'No name'}</dd>
                <dt>Phone</dt>
                <dd>{str(owner.phone_no) ? formatPhone(str(owner.phone_no)) : 'Not given'}</dd>
                <dt>Email</dt>
                <dd>{str(owner.email) || 'Not given'}</dd>
              </dl>
            </CardSection>
            <CardSection title="Share with the customer">
              <div className={styles.share}>
                <span className={styles.muted}>The link and the QR code open the same tracking page.</span>
                <span className={styles.link} aria-label="Tracking link">{link}</span>
                <div className={styles.buttons}>
                  <Button
                    variant="secondary"
                    icon="Copy"
                    onClick={() =>
                      void copyText(link).then(
                        () => toast.success('Tracking link copied.'),
                        () => toast.error('Could not copy the link.'),
                      )
                    }
                  >
                    Copy link
                  </Button>
                  <Button variant="secondary" icon="QrCode" onClick={() => setOpen('qr')}>
                    QR code
                  </Button>
                  <Button variant="secondary" icon="Barcode" onClick={() => void saveBarcode()}>
                    Barcode
                  </Button>
                </div>
              </div>
            </CardSection>
          </div>
        </div>
      </div>
      {open === 'qr' && <QrDialog name={name} link={link} onClose={() => setOpen(null)} />}
      {open === 'status' && <StatusDialog order={order} onClose={() => setOpen(null)} />}
      {open === 'due' && <DueDialog order={order} onClose={() => setOpen(null)} />}
      {open === 'delete' && <DeleteOrderDialog order={order} onClose={() => setOpen(null)} />}
    </PageLayout>
  );
}

function QrDialog({ name, link, onClose }: { name: string; link: string; onClose: () => void }) {
  const toast = useToast();
  const save = async () => {
    try {
      await savePictureToDownloads(await qrCodePng(link), `${name}-qr-code`);
      toast.success('QR code saved to your Downloads folder.');
    } catch {
      toast.error('Could not save the QR code.');
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title={`QR code for ${name}`}
      width={480}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>Close</Button>
          <Button icon="Download" onClick={() => void save()}>Save QR code</Button>
        </>
      }
    >
      <div className={styles.qr}>
        <QrCode value={link} size={220} label={`QR code for ${name}`} />
        <span className={styles.muted}>The customer scans this to follow the order.</span>
      </div>
    </Dialog>
  );
}

function useRefreshOrders() {
  const client = useQueryClient();
  return (id?: string) =>
    Promise.all([
      id ? client.invalidateQueries({ queryKey: ['order', id] }) : Promise.resolve(),
      client.invalidateQueries({ queryKey: ['orders'] }),
    ]);
}

function StatusDialog({ order, onClose }: { order: Order; onClose: () => void }) {
  const toast = useToast();
  const refresh = useRefreshOrders();
  const current = orderStatus(order);
  const name = orderName(order);
  const [status, setStatus] = useState<OrderStatus>(nextStatus(current));
  const [where, setWhere] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const cancelling = status === 'cancelled';
  const label = ORDER_STATUS_LABELS[status].toLowerCase();
  const place = orderLocation(order);

  const save = async () => {
    setBusy(true);
    setError('');
    try {
      await ordersApi.update(statusUpdateBody(str(order.id), status, { note, location: cancelling ? '' : where }));
      await refresh(str(order.id));
      toast.success(`Order marked ${label}.`);
      onClose();
    } catch (e) {
      setError(cloudErrorText(e, 'Could not update the status. Nothing changed.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={cancelling ? `Cancel ${name}?` : 'Update status'}
      width={460}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>{cancelling ? 'Keep the order' : 'Cancel'}</Button>
          <Button tone={cancelling ? 'destructive' : undefined} busy={busy} disabled={busy || status === current} onClick={() => void save()}>
            {busy ? 'Saving...' : cancelling ? 'Cancel order' : `Mark ${label}`}
          </Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label="New status">
          <SelectField
            value={status}
            onChange={(e) => setStatus(e.target.value as OrderStatus)}
            options={offeredStatuses(current).map((s) => ({ value: s, label: ORDER_STATUS_LABELS[s] }))}
          />
        </Field>
        {!cancelling && (
          <Field label="Where is it now? (optional)">
            <TextField value={where} placeholder={place || 'e.g. Ikeja, Lagos'} onChange={(e) => setWhere(e.target.value)} />
          </Field>
        )}
        <Field label="Note for the customer (optional)">
          <TextArea
            rows={3}
            value={note}
            placeholder={cancelling ? "e.g. Cancelled at the customer's request" : 'e.g. Handed to the rider'}
            onChange={(e) => setNote(e.target.value)}
          />
        </Field>
        {isFinalStatus(status) && <p className={styles.hint}>This is the last step: after it, the order can't be changed.</p>}
        {error && <p role="alert" className={styles.late}>{error}</p>}
      </div>
    </Dialog>
  );
}

function DueDialog({ order, onClose }: { order: Order; onClose: () => void }) {
  const toast = useToast();
  const refresh = useRefreshOrders();
  const [day, setDay] = useState(dueDay(order.eta) ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      await ordersApi.update({ id: str(order.id), eta: etaFromDay(day) });
      await refresh(str(order.id));
      toast.success('Due date changed.');
      onClose();
    } catch (e) {
      setError(cloudErrorText(e, 'Could not change the due date. Nothing changed.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title="Change due date"
      width={400}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button busy={busy} disabled={busy || !day} onClick={() => void save()}>{busy ? 'Saving...' : 'Save due date'}</Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label="Due date">
          <DateInput value={day} onChange={setDay} required />
        </Field>
        {error && <p role="alert" className={styles.late}>{error}</p>}
      </div>
    </Dialog>
  );
}

function DeleteOrderDialog({ order, onClose }: { order: Order; onClose: () => void }) {
  const toast = useToast();
  const navigate = useNavigate();
  const client = useQueryClient();
  const refresh = useRefreshOrders();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const remove = async () => {
    setBusy(true);
    setError('');
    try {
      await ordersApi.remove(str(order.id));
      client.removeQueries({ queryKey: ['order', str(order.id)] });
      await refresh();
      toast.success('Order deleted.');
      onClose();
      navigate('/orders');
    } catch (e) {
      setError(cloudErrorText(e, 'Could not delete the order.'));
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title={`Delete ${orderName(order)}?`}
      description="The order and its tracking page go away. The customer's link stops working. This can't be undone."
      width={440}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>Keep the order</Button>
          <Button tone="destructive" busy={busy} disabled={busy} onClick={() => void remove()}>{busy ? 'Deleting...' : 'Delete for good'}</Button>
        </>
      }
    >
      {error && <p role="alert" className={styles.late}>{error}</p>}
    </Dialog>
  );
}
