// The lines of the sale on screen and the footer under them. A row re-renders only when its own
// line changes, so a scan paints one new row and the totals, not the whole list.
import { memo } from 'react';
import { availableStock, itemCount, lineKey, money, splitVariantName, toKobo, type CartLine } from '../../data/money';
import { keyFromEvent } from '../../shell/app/shared/keypad';
import { Button, Icon, KeyCap, Tooltip } from '../../shell/ui';
import { totalsOf } from '../logic/figures';
import { fullMessage } from '../logic/openSales';
import { keyCap } from '../logic/keys';
import type { TillModel } from '../logic/till';
import { useTill, useTillContext } from './context';
import type { TillActions } from './useTillActions';
import styles from './till.module.css';

interface RowProps {
  line: CartLine;
  index: number;
  flash: boolean;
  promoKobo: number;
  model: TillModel;
  actions: TillActions;
  anchors: Map<string, HTMLElement>;
}

const LineRow = memo(function LineRow({ line: l, index, flash, promoKobo, model, actions, anchors }: RowProps) {
  const key = lineKey(l.item);
  const { name, variant } = splitVariantName(l.item);
  const stock = availableStock(l.item);
  return (
    <tr className={flash ? styles.flash : undefined} data-testid="cart-line">
      <td className={styles.cNo}>{index + 1}</td>
      <td>
        <div className={styles.itemName}>{name}</div>
        {l.item.variant_sku && (
          <button type="button" className={styles.variantBtn} onClick={() => void actions.changeVariant(l)}>
            {variant || 'Change variant'}
          </button>
        )}
        {stock !== null && l.quantity >= stock && <div className={styles.muted}>{`All ${stock} in stock`}</div>}
        {promoKobo > 0 && <div className={styles.promo}>{`Promotion \u2212${money(promoKobo)}`}</div>}
      </td>
      <td className={styles.cQty}>
        <button
          type="button"
          // The line goes with its sale: a button left in the map would keep the whole finished
          // table in memory, one more with every sale of the day.
          ref={(el) => {
            if (!el) return;
            anchors.set(key, el);
            return () => {
              if (anchors.get(key) === el) anchors.delete(key);
            };
          }}
          className={styles.qty}
          aria-label={`Quantity of ${l.item.name}: ${l.quantity}. Change it`}
          onClick={() => model.toggleKeypad(key)}
          onKeyDown={(e) => {
            const a = keyFromEvent(e.key);
            if (e.ctrlKey || e.altKey || e.metaKey) return;
            if (a && /^[0-9]$/.test(a)) {
              e.preventDefault();
              model.keypadOnPause(key);
            } else if (e.key === '+' || e.key === 'ArrowUp') {
              e.preventDefault();
              actions.bump(key, 1);
            } else if (e.key === '-' || e.key === 'ArrowDown') {
              e.preventDefault();
              actions.bump(key, -1);
            } else if (e.key === 'Enter') {
              e.preventDefault();
              model.focusSearch();
            }
          }}
        >
          {l.quantity}
        </button>
      </td>
      <td className={styles.cNum}>{money(toKobo(l.item.price))}</td>
      <td className={styles.cNum}>{money(toKobo(l.item.price) * l.quantity)}</td>
      <td className={styles.cX}>
        <button type="button" className={styles.remove} aria-label={`Remove ${l.item.name}`} onClick={() => actions.removeLine(key)}>
          <Icon name="Trash2" size={16} />
        </button>
      </td>
    </tr>
  );
});

export function LinesTable({ anchors }: { anchors: Map<string, HTMLElement> }) {
  const { model, actions, env } = useTillContext();
  const lines = useTill((s) => s.lines);
  const draft = useTill((s) => s.current.draft);
  const flashKey = useTill((s) => s.ui.flashKey);
  const promos = totalsOf(draft, env).promotionsKobo;
  return (
    <table className={styles.lines} hidden={lines.length === 0}>
      <thead>
        <tr>
          <th className={styles.cNo}>#</th>
          <th>Item</th>
          <th className={styles.cQty}>Qty</th>
          <th className={styles.cNum}>Price</th>
          <th className={styles.cNum}>Amount</th>
          <th className={styles.cX} aria-label="Remove" />
        </tr>
      </thead>
      <tbody>
        {lines.map((l, i) => (
          <LineRow
            key={lineKey(l.item)}
            line={l}
            index={i}
            flash={flashKey === lineKey(l.item)}
            promoKobo={promos[i] ?? 0}
            model={model}
            actions={actions}
            anchors={anchors}
          />
        ))}
      </tbody>
    </table>
  );
}

export function CartFooter() {
  const { model, env } = useTillContext();
  const lines = useTill((s) => s.lines);
  const hasDiscount = useTill((s) => !!s.current.draft.discount);
  const held = useTill((s) => s.held).length;
  const full = useTill(() => model.sales.isFull());
  const max = model.sales.max;
  const count = itemCount({ lines });
  return (
    <div className={styles.footer}>
      <span className={styles.count}>
        {full && lines.length > 0 ? `${max} sales open, the most` : `${count} ${count === 1 ? 'item' : 'items'}${lines.length !== count ? ` · ${lines.length} lines` : ''}`}
      </span>
      <FooterActions
        full={full}
        max={max}
        some={lines.length > 0}
        hasDiscount={hasDiscount}
        held={held}
        canDiscount={env.canDiscount}
        storeReady={env.storeReady}
      />
    </div>
  );
}

// The buttons under the lines change with the sale's state, not with each line a scan adds.
const FooterActions = memo(function FooterActions({
  full,
  max,
  some,
  hasDiscount,
  held,
  canDiscount,
  storeReady,
}: {
  full: boolean;
  max: number;
  some: boolean;
  hasDiscount: boolean;
  held: number;
  canDiscount: boolean;
  storeReady: boolean;
}) {
  const { model, actions } = useTillContext();
  return (
    <div className={styles.footerActions}>
      <Tooltip label={full ? fullMessage(max) : 'Keep this sale in its tab and serve the next customer'} shortcut="Ctrl H">
        <span>
          <Button variant="secondary" size="s" icon="Pause" disabled={full || !some} onClick={actions.hold}>
            Hold sale
            <KeyCap>{keyCap('hold')}</KeyCap>
          </Button>
        </span>
      </Tooltip>
      {held > 0 && (
        <Tooltip label="Sales put on hold before there were open sales">
          <Button variant="secondary" size="s" onClick={() => model.openDialog('held')}>
            {`On hold (${held})`}
          </Button>
        </Tooltip>
      )}
      <Tooltip
        label={!canDiscount ? (storeReady ? 'Only a manager or the owner can give a discount' : 'Discounts need the store to be open on this computer') : undefined}
        shortcut={canDiscount ? 'Ctrl D' : undefined}
      >
        <span>
          <Button variant="secondary" size="s" icon="BadgePercent" disabled={!some || !canDiscount} onClick={() => model.openDialog('discount')}>
            {hasDiscount ? 'Change discount' : 'Discount'}
            <KeyCap>{keyCap('discount')}</KeyCap>
          </Button>
        </span>
      </Tooltip>
      <Button variant="secondary" size="s" disabled={!some} onClick={() => model.openDialog('clear')}>
        Clear
      </Button>
    </div>
  );
});
