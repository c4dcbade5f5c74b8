// The till's smaller dialogs: variant chooser, discount, confirmation, sales on hold, clearing.
import { useEffect, useState } from 'react';
import {
  activeVariants,
  checkDiscount,
  discountLabel,
  itemCount,
  money,
  parseAmount,
  toKobo,
  variantOption,
  variantItem,
  type CartDiscount,
  type CartItem,
  type CartLine,
} from '../../data/money';
import type { HeldSale } from '../../data/till';
import { Button, Dialog, Field, TextField, formatTime } from '../../shell/ui';
import styles from './till.module.css';

type Product = Record<string, unknown>;

export function VariantDialog({
  product,
  lines,
  changing,
  onPick,
  onClose,
}: {
  product: Product | null;
  lines: readonly CartLine[];
  changing: string | null;
  onPick: (item: CartItem) => void;
  onClose: () => void;
}) {
  if (!product) return null;
  const name = String(product.name ?? '');
  const vs = activeVariants(product);
  return (
    <Dialog open onClose={onClose} title={changing ? `Change variant: ${name}` : `Choose a variant: ${name}`} width={520}>
      <div className={styles.variants}>
        {vs.map((v) => {
          const inCart = lines.find((l) => l.item.id === product.id && l.item.variant_sku === v.sku)?.quantity ?? 0;
          const o = variantOption(product, v, inCart);
          const own = changing === v.sku;
          const diff = o.diffKobo === 0 ? '' : o.diffKobo > 0 ? ` (+${money(o.diffKobo)})` : ` (-${money(-o.diffKobo)})`;
          return (
            <button
              key={v.sku}
              type="button"
              className={styles.variant}
              disabled={own || (!changing && o.disabled) || (!!changing && o.stock === 0)}
              onClick={() => onPick(variantItem(product, v))}
            >
              <span className={styles.variantLabel}>{o.label}</span>
              <span>
                {money(toKobo(o.price))}
                {diff}
              </span>
              <span className={styles.muted}>{own ? 'On the sale now' : o.stockText}</span>
            </button>
          );
        })}
      </div>
    </Dialog>
  );
}

export function DiscountDialog({
  open,
  subtotalKobo,
  current,
  onApply,
  onRemove,
  onClose,
}: {
  open: boolean;
  subtotalKobo: number;
  current: CartDiscount | null;
  onApply: (d: CartDiscount) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<'percent' | 'amount'>(current?.mode ?? 'percent');
  const [text, setText] = useState(current ? String(current.value) : '');
  useEffect(() => {
    if (!open) return;
    setMode(current?.mode ?? 'percent');
    setText(current ? String(current.value) : '');
  }, [open, current]);
  const value = parseAmount(text);
  const d: CartDiscount | null = value !== null && value > 0 ? { mode, value } : null;
  const check = d ? checkDiscount(subtotalKobo, d) : null;
  const valid = !!d && !!check && !check.problem && check.kobo > 0;
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Give a discount"
      width={460}
      footer={
        <>
          {current && (
            <Button variant="secondary" tone="destructive" onClick={onRemove}>
              Remove discount
            </Button>
          )}
          <Button disabled={!valid} onClick={() => d && onApply(d)}>
            Apply discount
          </Button>
        </>
      }
    >
      <div className={styles.form}>
        <div className={styles.modes} role="radiogroup" aria-label="Kind of discount">
          {(['percent', 'amount'] as const).map((m) => (
            <button
              key={m}
              type="button"
              role="radio"
              aria-checked={mode === m}
              className={mode === m ? `${styles.mode} ${styles.modeOn}` : styles.mode}
              onClick={() => setMode(m)}
            >
              {m === 'percent' ? 'Percent (%)' : 'Naira amount (₦)'}
            </button>
          ))}
        </div>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (valid && d) onApply(d);
          }}
        >
          <Field label={mode === 'percent' ? 'Percent off' : 'Naira off'}>
            <TextField autoFocus inputMode="decimal" placeholder={mode === 'percent' ? '10' : '500'} value={text} onChange={(e) => setText(e.target.value)} />
          </Field>
          <button type="submit" hidden />
        </form>
        {mode === 'percent' && (
          <div className={styles.quick}>
            {[5, 10, 15, 20].map((p) => (
              <Button key={p} size="s" variant="secondary" onClick={() => setText(String(p))}>
                {`${p}%`}
              </Button>
            ))}
          </div>
        )}
        <p className={styles.muted}>{`The sale comes to ${money(subtotalKobo)} before the discount.`}</p>
        {check?.problem ? (
          <p className={styles.error}>{check.problem}</p>
        ) : check && check.kobo > 0 ? (
          <p>{`Takes ${money(check.kobo)} off. The customer pays ${money(subtotalKobo - check.kobo)}.`}</p>
        ) : null}
      </div>
    </Dialog>
  );
}

export interface ConfirmRows {
  customer: string | null;
  items: number;
  discount: string | null;
  taxes: { label: string; amount: number }[];
  method: string;
  cardRef: string;
  cardLast4: string;
  deposit: string | null;
  matching: boolean;
  totalKobo: number;
}

export function ConfirmDialog({ rows, busy, onConfirm, onClose }: { rows: ConfirmRows | null; busy: boolean; onConfirm: () => void; onClose: () => void }) {
  if (!rows) return null;
  const r = (label: string, value: string) => (
    <div className={styles.confirmRow} key={label}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
  return (
    <Dialog
      open
      onClose={onClose}
      title="Confirm sale"
      width={440}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button autoFocus busy={busy} disabled={busy} onClick={onConfirm}>
            {busy ? 'Saving...' : 'Confirm and finish'}
          </Button>
        </>
      }
    >
      <div className={styles.confirm}>
        {r('Customer', rows.customer ?? 'No customer')}
        {r('Items', `${rows.items} items`)}
        {rows.discount && r('Discount', rows.discount)}
        {rows.taxes.map((t) => r(t.label, money(t.amount)))}
        {r('Paid by', rows.method.charAt(0).toUpperCase() + rows.method.slice(1))}
        {rows.method === 'card' && rows.cardRef && r('Reference', rows.cardRef)}
        {rows.method === 'card' && rows.cardLast4 && r('Card', `\u2022\u2022\u2022\u2022 ${rows.cardLast4}`)}
        {rows.method === 'transfer' && rows.matching && r('Bank deposit', rows.deposit ?? 'None')}
        <div className={`${styles.confirmRow} ${styles.confirmTotal}`}>
          <span>Total</span>
          <span>{money(rows.totalKobo)}</span>
        </div>
      </div>
    </Dialog>
  );
}


export function HeldDialog({
  open,
  held,
  totalOf,
  cartHasLines,
  onRecall,
  onDelete,
  onClose,
}: {
  open: boolean;
  held: readonly HeldSale[];
  // What the held sale comes to: the payable total, with taxes added on top.
  totalOf: (draft: HeldSale['draft']) => number;
  cartHasLines: boolean;
  onRecall: (id: string) => void;
  onDelete: (id: string) => void;
  onClose: () => void;
}) {
  const [asking, setAsking] = useState<string | null>(null);
  return (
    <Dialog open={open} onClose={onClose} title="Sales on hold" width={520}>
      {held.length === 0 ? (
        <p>Nothing is on hold. Use "Hold" to set a sale aside while you serve someone else.</p>
      ) : (
        <>
          {cartHasLines && <p className={styles.muted}>The sale on your screen will be put on hold when you bring one back.</p>}
          <div className={styles.heldList}>
            {held.map((h) => {
              const lines = h.draft.lines as unknown as CartLine[];
              const n = itemCount({ lines });
              const names = lines.map((l) => l.item.name);
              const shown = names.slice(0, 2).join(', ') + (names.length > 2 ? ` and ${names.length - 2} more` : '');
              return (
                <div key={h.id} className={styles.held}>
                  <div className={styles.heldHead}>
                    <strong>{`${n} ${n === 1 ? 'item' : 'items'}`}</strong>
                    <strong>{money(totalOf(h.draft))}</strong>
                  </div>
                  <div className={styles.muted}>{[h.draft.customer?.name, shown].filter(Boolean).join(' · ')}</div>
                  <div className={styles.muted}>{`Held at ${formatTime(h.heldAt)}${h.heldBy ? ` by ${h.heldBy}` : ''}`}</div>
                  <div className={styles.heldActions}>
                    {asking === h.id ? (
                      <>
                        <Button size="s" tone="destructive" onClick={() => onDelete(h.id)}>
                          Delete it
                        </Button>
                        <Button size="s" variant="secondary" onClick={() => setAsking(null)}>
                          Keep
                        </Button>
                      </>
                    ) : (
                      <>
                        <Button size="s" onClick={() => onRecall(h.id)}>
                          Bring back
                        </Button>
                        <Button size="s" variant="secondary" aria-label="Delete this held sale" onClick={() => setAsking(h.id)}>
                          Delete
                        </Button>
                      </>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        </>
      )}
    </Dialog>
  );
}

export function ClearDialog({ open, lines, onClear, onClose }: { open: boolean; lines: number; onClear: () => void; onClose: () => void }) {
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Clear this sale?"
      width={440}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Keep it
          </Button>
          <Button tone="destructive" onClick={onClear}>
            Clear the sale
          </Button>
        </>
      }
    >
      <p>{`All ${lines} items come off the sale. Use "Hold" instead if you want to come back to it.`}</p>
    </Dialog>
  );
}

export { discountLabel };
