// The till's dialogs and keypads, opened through the model so the keys and the scanner know.
import { useRef } from 'react';
import { availableStock, discountLabel, itemCount, lineKey, money, splitVariantName, toKobo } from '../../data/money';
import { taxLineLabel } from '../../data/tax';
import type { CartDraft } from '../../data/till';
import { NumberKeypad } from '../../shell/app/shared/keypad';
import { CustomerPicker } from '../../shell/app/shared/receipt';
import { showToast } from '../../shell/ui';
import { totalsOf } from '../logic/figures';
import type { KeypadTarget } from '../logic/till';
import { fullMessage } from '../logic/openSales';
import { depositKobo, normaliseCardRef, normaliseLast4, tenderedFromKeypad } from '../logic/payment';
import { cashTendered } from '../../data/money';
import { CodeDialog } from './CodeDialog';
import { useFigures, useTill, useTillContext } from './context';
import { ClearDialog, ConfirmDialog, DiscountDialog, HeldDialog, VariantDialog, type ConfirmRows } from './dialogs';

// Only an open keypad follows the sale; a scan with none open renders nothing here.
export function TillKeypads({ anchors }: { anchors: Map<string, HTMLElement> }) {
  const keypad = useTill((s) => s.ui.keypad);
  return keypad ? <OpenKeypad keypad={keypad} anchors={anchors} /> : null;
}

function OpenKeypad({ keypad, anchors }: { keypad: KeypadTarget; anchors: Map<string, HTMLElement> }) {
  const { model, actions } = useTillContext();
  const sale = useTill((s) => s.current);
  const f = useFigures(sale);
  const anchor = anchors.get(keypad.target) ?? null;
  const payable = f.payableKobo;
  const scanned = (code: string) => {
    model.closeKeypad();
    void actions.lookup(code, false);
  };
  // Completing the sale over the keypad takes what it holds, as its OK would.
  const take = (fn: (() => boolean) | null) => model.holdKeypad(fn);
  if (keypad.target === 'cash') {
    const cash = cashTendered(payable / 100, sale.pay.tendered);
    return (
      <NumberKeypad
        anchor={anchor}
        title="Cash received"
        start={cash.tendered}
        maxLength={9}
        doubleZero
        placement="left"
        typed={keypad.first}
        format={(v) => money(toKobo(v))}
        status={(v) =>
          toKobo(v) > payable
            ? { label: 'Change to give', value: money(toKobo(v) - payable), tone: 'good' }
            : toKobo(v) < payable
              ? { label: 'Short by', value: money(payable - toKobo(v)), tone: 'bad' }
              : null
        }
        check={(v) => ({ ok: v > 0 })}
        onOk={(v) => {
          model.setPay((p) => ({ ...p, tendered: tenderedFromKeypad(v, payable) }));
          model.closeKeypad();
          actions.review(false);
        }}
        onCancel={() => model.closeKeypad()}
        onScan={scanned}
        takeWith={take}
      />
    );
  }
  const line = sale.draft.lines.find((l) => lineKey(l.item) === keypad.target);
  if (!line) return null;
  const { name, variant } = splitVariantName(line.item);
  return (
    <NumberKeypad
      anchor={anchor}
      title={variant ? `${name}, ${variant}` : name}
      start={line.quantity}
      maxLength={5}
      typed={keypad.first}
      aside={(v) => money(toKobo(line.item.price) * v)}
      check={(v) => {
        const stock = availableStock(line.item);
        return { ok: v >= 1 && (stock === null || v <= stock), warn: stock !== null && v > stock ? `Only ${stock} in stock` : undefined };
      }}
      onOk={(v) => {
        actions.setQty(keypad.target, v);
        model.closeKeypad();
        model.focusLine(keypad.target);
      }}
      onCancel={() => model.closeKeypad()}
      onScan={scanned}
      takeWith={take}
    />
  );
}

export function TillDialogs() {
  const { model, actions, env } = useTillContext();
  const dialog = useTill((s) => s.ui.dialog);
  const variantFor = useTill((s) => s.ui.variantFor);
  const saving = useTill((s) => s.ui.saving);
  // Closed, the dialogs keep the sale they last showed (a closing dialog fades out as it was): every
  // scan changes the sale, and re-rendering the closed dialogs for it would hold up the new line.
  const live = useTill((s) => (s.ui.dialog !== null ? s.current : null));
  const liveHeld = useTill((s) => (s.ui.dialog !== null ? s.held : null));
  const shown = useRef({ sale: model.snapshot().current, held: model.snapshot().held });
  if (live && liveHeld) shown.current = { sale: live, held: liveHeld };
  const { sale, held } = shown.current;
  const f = useFigures(sale);
  const { draft, pay } = sale;
  const totals = f.totals;
  const close = () => model.closeDialog();
  const heldTotal = (d: CartDraft) => totalsOf(d, env).payableKobo;
  return (
    <>
      <CustomerPicker
        open={dialog === 'picker'}
        onClose={close}
        canSave={env.canCreateCustomer}
        onSelect={(c) => {
          model.setDraft((d) => ({
            ...d,
            customer: c
              ? {
                  id: c.id,
                  name: c.name,
                  ...(c.phone_no ? { phone_no: c.phone_no } : {}),
                  ...(c.email ? { email: c.email } : {}),
                  ...(c.address ? { address: c.address } : {}),
                }
              : null,
          }));
        }}
      />
      <DiscountDialog
        open={dialog === 'discount'}
        subtotalKobo={totals.subtotalKobo - totals.promotionKobo}
        current={draft.discount}
        onClose={close}
        onApply={(d) => {
          model.setDraft((x) => ({ ...x, discount: d }));
          model.closeDialog();
          actions.review(false);
        }}
        onRemove={() => {
          model.setDraft((x) => ({ ...x, discount: null }));
          model.closeDialog();
        }}
      />
      <HeldDialog
        open={dialog === 'held'}
        held={held}
        totalOf={heldTotal}
        cartHasLines={draft.lines.length > 0}
        onClose={close}
        onRecall={(id) => {
          if (model.recall(id) === false) showToast(fullMessage(model.sales.max), 'error');
        }}
        onDelete={(id) => model.sales.discardHeld(id)}
      />
      <ConfirmDialog
        rows={
          dialog === 'confirm'
            ? ({
                customer: draft.customer?.name ?? null,
                items: itemCount({ lines: draft.lines as never }),
                discount: totals.discountKobo > 0 ? `-${money(totals.discountKobo)} (${discountLabel(draft.discount)})` : null,
                taxes: totals.tax.inclusive ? [] : totals.tax.summary.map((t) => ({ label: taxLineLabel(t), amount: t.amount_kobo })),
                method: pay.method,
                cardRef: normaliseCardRef(pay.cardRef),
                cardLast4: normaliseLast4(pay.cardLast4),
                deposit: pay.deposit ? `${pay.deposit.reference} · ${money(depositKobo(pay.deposit))}` : null,
                matching: env.matching,
                totalKobo: f.payableKobo,
              } satisfies ConfirmRows)
            : null
        }
        busy={saving}
        onConfirm={() => void actions.record()}
        onClose={close}
      />
      <CodeDialog open={dialog === 'code'} onClose={close} onCode={(c) => void actions.lookup(c, false)} />
      <ClearDialog open={dialog === 'clear'} lines={draft.lines.length} onClose={close} onClear={() => model.clear()} />
      {dialog === 'variant' && variantFor && (
        <VariantDialog product={variantFor.product} lines={draft.lines as never} changing={variantFor.changing} onClose={close} onPick={actions.pickVariant} />
      )}
    </>
  );
}
