// The receipt as drawn on screen, in print and in the settings preview.
import { useEffect, useState } from 'react';
import { formatMoney } from '../../../ui';
import { methodLabel, receiptDate, shownReference, type ReceiptData } from './data';
import { useLocalRecord } from './hooks';
import { stockPrintFaces } from './print';
import { receiptSettings, type ReceiptSettings } from './settings';
import styles from './receipt.module.css';

const m = (kobo: number) => formatMoney(kobo / 100);
const minus = (kobo: number) => `\u2212${m(kobo)}`;

function Row({ label, value, strong, red }: { label: string; value: string; strong?: boolean; red?: boolean }) {
  return (
    <div className={[styles.row, strong ? styles.strong : '', red ? styles.red : ''].join(' ')}>
      <span className={styles.label}>{label}</span>
      <span className={styles.value}>{value}</span>
    </div>
  );
}

// Shown only once it has loaded, so a slow or broken picture never leaves a gap or an icon.
function Logo({ src }: { src: string }) {
  const [ok, setOk] = useState(false);
  useEffect(() => {
    setOk(false);
    const img = new Image();
    img.onload = () => setOk(true);
    img.src = src;
    return () => {
      img.onload = null;
    };
  }, [src]);
  return ok ? <img className={styles.logo} src={src} alt="" /> : null;
}

export function ReceiptView({ data, settings, id }: { data: ReceiptData; settings?: ReceiptSettings; id?: string }) {
  const stored = useLocalRecord(receiptSettings);
  const s = settings ?? stored;
  useEffect(() => stockPrintFaces(), []);
  const returned = data.returnState !== 'none';
  const onTop = data.taxOnTop && (data.taxes?.length ?? 0) > 0;
  const included = !data.taxOnTop && (data.taxes?.length ?? 0) > 0;
  const count = data.lines.reduce((t, l) => t + l.quantity, 0);
  return (
    <div id={id} className={`vorna-receipt ${styles.receipt} ${s.font === 'mono' ? styles.mono : styles.sans}`} data-testid="receipt" data-font={s.font === 'mono' ? 'mono' : 'sans'}>
      {data.returnState === 'full' && <div className={styles.stamp}>RETURNED</div>}
      {data.returnState === 'partial' && <div className={styles.stamp}>PARTLY RETURNED</div>}
      {s.showLogo && data.businessLogo && <Logo src={data.businessLogo} />}
      <div className={styles.head}>
        <div className={styles.name}>{s.font === 'mono' ? data.businessName.toUpperCase() : data.businessName}</div>
        {data.businessAddress && <div>{data.businessAddress}</div>}
        {data.businessPhone && <div>{data.businessPhone}</div>}
        {s.showTaxId && data.businessTaxId && <div>TIN {data.businessTaxId}</div>}
      </div>
      <hr className={styles.dashed} />
      <Row label="Receipt" value={shownReference(data.reference)} />
      {data.tillRef && <Row label="Till number" value={data.tillRef} />}
      <Row label="Date" value={receiptDate(data.date)} />
      {data.servedBy && <Row label="Cashier" value={data.servedBy} />}
      {s.showCustomer && data.customer && <Row label="Customer" value={data.customer.name} />}
      <hr className={styles.dashed} />
      {data.lines.map((l, i) => (
        <div key={i} className={styles.line}>
          <div className={styles.itemName}>{l.name}</div>
          <Row label={`${l.quantity} \u00d7 ${m(l.unitPrice)}`} value={m(l.unitPrice * l.quantity)} />
          {l.discount > 0 && <Row label="Discount" value={minus(l.discount)} />}
          {l.returned > 0 && <Row label={`Returned ${l.returned} of ${l.quantity}`} value={minus(l.returnedAmount)} red />}
        </div>
      ))}
      <hr className={styles.dashed} />
      {s.showItemCount && <Row label="Items" value={String(count)} />}
      {(data.discount > 0 || onTop) && <Row label="Subtotal" value={m(data.subtotal)} />}
      {data.discount > 0 && <Row label="Discount" value={minus(data.discount)} />}
      {onTop && data.taxes!.map((t) => <Row key={t.label} label={t.label} value={m(t.amount)} />)}
      <hr className={styles.solid} />
      <Row label={returned ? 'Sale total' : 'Total'} value={m(data.total)} strong />
      <hr className={styles.solid} />
      {included && (
        <>
          <div className={styles.label}>Included in the total</div>
          {data.taxes!.map((t) => (
            <Row key={t.label} label={t.label} value={m(t.amount)} />
          ))}
        </>
      )}
      {returned && (
        <>
          <Row label="Returned" value={minus(data.returnedTotal)} red />
          <Row label="Net paid" value={m(data.netPaid)} strong />
        </>
      )}
      <Row label={methodLabel(data.method)} value={m(data.method === 'cash' && data.tendered !== undefined ? data.tendered : data.total)} />
      {data.cardLast4 && <Row label="Card" value={`\u2022\u2022\u2022\u2022 ${data.cardLast4}`} />}
      {data.cardRef && <Row label="Ref" value={data.cardRef} />}
      {data.method === 'cash' && data.tendered !== undefined && <Row label="Change" value={m(data.change ?? 0)} />}
      {s.message.trim() && <div className={styles.foot}>{s.message}</div>}
      {s.returns.trim() && <div className={styles.foot}>{s.returns}</div>}
    </div>
  );
}
