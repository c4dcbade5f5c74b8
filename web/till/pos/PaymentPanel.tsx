// The payment column: who the sale is for, how they pay, the totals and "Complete sale".
import { memo, useEffect, useMemo, useRef, type RefObject } from 'react';
import { cashTendered, discountLabel, money, quickCash, toKobo } from '../../data/money';
import { taxLineLabel } from '../../data/tax';
import { keyFromEvent } from '../../shell/app/shared/keypad';
import { receiptSettings, useLocalRecord } from '../../shell/app/shared/receipt';
import { Button, KeyCap, numberFormat, showToast, Switch, Tooltip } from '../../shell/ui';
import { keyCap } from '../logic/keys';
import { hasLines, type OpenSale, type PayMethod } from '../logic/openSales';
import { useFigures, useTill, useTillContext } from './context';
import { CardFields, TransferPanel } from './TransferPanel';
import { useDeposits } from './useDeposits';
import styles from './till.module.css';

const METHODS = [
  { m: 'cash', label: 'Cash', action: 'payCash' },
  { m: 'transfer', label: 'Transfer', action: 'payTransfer' },
  { m: 'card', label: 'Card', action: 'payCard' },
] as const;

export function PaymentPanel({
  completeRef,
  anchors,
  requireCardRef,
}: {
  completeRef: RefObject<HTMLButtonElement | null>;
  anchors: Map<string, HTMLElement>;
  requireCardRef: boolean;
}) {
  const { model, actions, env } = useTillContext();
  // The sale's cart and payment, not the sale itself: the mark its charge sets as it goes out changes
  // neither, and drawing this column again then would hold the charge back.
  const id = useTill((s) => s.current.id);
  const draft = useTill((s) => s.current.draft);
  const pay = useTill((s) => s.current.pay);
  const saving = useTill((s) => s.ui.saving);
  // Over the open cash keypad "Complete sale" takes the amount it holds, as Ctrl+Enter does, so the
  // amount given before it opened does not hold the button back.
  const cashPad = useTill((s) => s.ui.keypad?.target === 'cash');
  const sale = useMemo(() => ({ id, draft, pay }) as OpenSale, [id, draft, pay]);
  const f = useFigures(sale);
  const totals = f.totals;
  const payable = f.payableKobo;
  const lines = draft.lines.length;
  const cash = cashTendered(payable / 100, pay.tendered);

  // A discount the sale's figures refuse is said once.
  const problem = totals.problem;
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (problem && shown.current !== problem) showToast(`The discount is not applied: ${problem.charAt(0).toLowerCase()}${problem.slice(1)}`, 'info');
    shown.current = problem;
  }, [problem]);

  return (
    <aside className={styles.right} data-keep-clear>
      {env.matching && pay.method === 'transfer' && <TakeMatch />}
      <CustomerRow name={draft.customer?.name ?? null} chosen={!!draft.customer} />
      <PayMethods method={pay.method} transferOffline={env.matching && !env.online} />

      {pay.method === 'cash' && (
        <div className={styles.payPanel}>
          <div className={styles.label}>Cash received</div>
          <button
            type="button"
            ref={(el) => {
              if (!el) return;
              anchors.set('cash', el);
              return () => {
                if (anchors.get('cash') === el) anchors.delete('cash');
              };
            }}
            className={styles.cashField}
            data-testid="cash-received"
            onFocus={() => lines > 0 && model.setReviewing(true)}
            onClick={() => model.toggleKeypad('cash')}
            onKeyDown={(e) => {
              if (e.ctrlKey || e.altKey || e.metaKey) return;
              const a = keyFromEvent(e.key);
              if (a && /^[0-9]$/.test(a)) {
                e.preventDefault();
                model.keypadOnPause('cash');
              } else if (e.key === 'Enter') {
                e.preventDefault();
                actions.complete(false);
              }
            }}
          >
            {money(toKobo(cash.tendered))}
          </button>
          <div className={styles.quick}>
            <Button
              size="s"
              variant="secondary"
              onClick={() => {
                model.setPay((p) => ({ ...p, tendered: null }));
                actions.review(false);
              }}
            >
              Exact
            </Button>
            {quickCash(payable / 100).map((n) => (
              <Button key={n} size="s" variant="secondary" onClick={() => model.setPay((p) => ({ ...p, tendered: String(n) }))}>
                {numberFormat('en-NG').format(n)}
              </Button>
            ))}
          </div>
          {cash.ok && cash.change > 0 ? (
            <div className={styles.changeLine}>
              <span>Change to give</span>
              <strong data-testid="change-to-give">{money(toKobo(cash.change))}</strong>
            </div>
          ) : cash.shortBy > 0 ? (
            <div className={`${styles.changeLine} ${styles.bad}`}>
              <span>Short by</span>
              <strong>{money(toKobo(cash.shortBy))}</strong>
            </div>
          ) : null}
        </div>
      )}
      {pay.method === 'transfer' && env.matching && <TransferPanel pay={pay} payableKobo={payable} />}
      {pay.method === 'card' && <CardFields pay={pay} requireCardRef={requireCardRef} />}

      <div className={styles.totals}>
        <div className={styles.totalRow}>
          <span>Subtotal</span>
          <span>{money(totals.subtotalKobo)}</span>
        </div>
        {totals.promotionKobo > 0 && (
          <div className={styles.totalRow}>
            <span>Promotions</span>
            <span>{`\u2212${money(totals.promotionKobo)}`}</span>
          </div>
        )}
        {totals.discountKobo > 0 && (
          <div className={styles.totalRow}>
            <span>{`Discount (${discountLabel(draft.discount)})`}</span>
            <span>{`\u2212${money(totals.discountKobo)}`}</span>
          </div>
        )}
        {!totals.tax.inclusive &&
          totals.tax.summary.map((t) => (
            <div key={t.tax_id} className={styles.totalRow}>
              <span>{taxLineLabel(t)}</span>
              <span>{money(t.amount_kobo)}</span>
            </div>
          ))}
        <div className={`${styles.totalRow} ${styles.grand}`}>
          <span>Total</span>
          <span data-testid="till-total">{money(payable)}</span>
        </div>
        {totals.tax.inclusive &&
          totals.tax.summary.map((t) => (
            <div key={t.tax_id} className={`${styles.totalRow} ${styles.muted}`}>
              <span>{`Includes ${taxLineLabel(t)}`}</span>
              <span>{money(t.amount_kobo)}</span>
            </div>
          ))}
      </div>
      <PrintSwitch />
      {f.note && (
        <p className={styles.note} role="alert">
          {f.note}
        </p>
      )}
      <CompleteButton completeRef={completeRef} saving={saving} disabled={!f.canReview || (!!f.payMsg && !cashPad) || saving} />
    </aside>
  );
}

// The current sale takes its matching deposit at once. Only a sale paid by transfer can have one,
// so a scan on any other sale does not look at the deposits at all.
function TakeMatch() {
  const { model } = useTillContext();
  const sale = useTill((s) => s.current);
  const { matchFor } = useDeposits();
  const match = matchFor(sale);
  useEffect(() => {
    if (match && hasLines(sale)) model.setPay((p) => ({ ...p, deposit: match }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [match?._id, sale.id]);
  return null;
}

// The column's controls that a scan leaves as they were render apart from its figures, so a new
// line re-renders the totals and not every button and tooltip beside them.
const CustomerRow = memo(function CustomerRow({ name, chosen }: { name: string | null; chosen: boolean }) {
  const { model } = useTillContext();
  return (
    <div className={styles.customer}>
      <div>
        <div className={styles.label}>Customer</div>
        <div className={styles.customerName}>{name ?? 'Walk-in customer'}</div>
      </div>
      <Tooltip label="Who is this sale for?" shortcut="Ctrl U">
        <Button variant="secondary" size="s" icon="UserRound" onClick={() => model.openDialog('picker')}>
          {chosen ? 'Change' : 'Add'}
          <KeyCap>{keyCap('customer')}</KeyCap>
        </Button>
      </Tooltip>
    </div>
  );
});

const PayMethods = memo(function PayMethods({ method, transferOffline }: { method: PayMethod; transferOffline: boolean }) {
  const { actions } = useTillContext();
  return (
    <div className={styles.methods} role="radiogroup" aria-label="How they pay">
      {METHODS.map(({ m, label, action }) => (
        <Tooltip key={m} label={m === 'transfer' && transferOffline ? 'Matching a transfer needs internet' : undefined} shortcut={`Alt ${keyCap(action)}`}>
          <button
            type="button"
            role="radio"
            aria-checked={method === m}
            className={method === m ? `${styles.method} ${styles.methodOn}` : styles.method}
            onClick={() => actions.setMethod(m)}
          >
            {label}
            <KeyCap modifier="alt">{keyCap(action)}</KeyCap>
          </button>
        </Tooltip>
      ))}
    </div>
  );
});

const PrintSwitch = memo(function PrintSwitch() {
  const prefs = useLocalRecord(receiptSettings);
  return (
    <label className={styles.switchRow}>
      <Switch checked={prefs.autoPrint} onCheckedChange={(v) => receiptSettings.set({ autoPrint: v })} label="Print the receipt" />
      <span>Print the receipt</span>
    </label>
  );
});

const CompleteButton = memo(function CompleteButton({
  completeRef,
  saving,
  disabled,
}: {
  completeRef: RefObject<HTMLButtonElement | null>;
  saving: boolean;
  disabled: boolean;
}) {
  const { actions } = useTillContext();
  return (
    <Tooltip label="Complete sale" shortcut="Ctrl ↵">
      <Button
        ref={completeRef}
        size="l"
        full
        busy={saving}
        disabled={disabled}
        data-takes-keypad
        onPointerDown={(e) => e.button === 0 && actions.prepare()}
        onClick={() => actions.complete(false)}
      >
        {saving ? 'Saving...' : 'Complete sale'}
        <KeyCap>{keyCap('complete')}</KeyCap>
      </Button>
    </Tooltip>
  );
});
