// "Take goods back": what comes back and why, then the confirmation, with a manager's approval on
// this computer when the person at the till may not record returns themselves.
import { useQueries, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { inventoryApi, salesApi } from '../../../../data/cloud';
import { money, restockChoice, returnLineAmounts, returnState, selectReturn, toKobo, type RestockChoice, type ReturnStateLine } from '../../../../data/money';
import { clearApproval, ROLE_LABELS, type Approver } from '../../../../data/roles';
import { Button, Dialog, Field, Notice, PasswordField, SelectField, TextField, showToast } from '../../../ui';
import { NumberKeypad } from '../keypad';
import { useTillEnv } from '../../shift/env';
import { useApprovers } from './useApprovers';
import styles from './returns.module.css';
import { isObj } from '../../../../data/lib';

type Obj = Record<string, unknown>;
const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export const REASONS = ['Wrong item', 'Damaged or faulty', 'Customer changed their mind', 'Expired', 'Other'] as const;

// The sale record as the sales service gives it (money in naira) seen by the return arithmetic.
export function planOf(sale: Obj) {
  const items = (Array.isArray(sale.items) ? sale.items : []).filter(isObj).map((it) => ({
    item_id: String(it.item_id ?? ''),
    name: String(it.name ?? ''),
    sku: typeof it.sku === 'string' ? it.sku : '',
    quantity: n(it.quantity),
    ...returnLineAmounts(toKobo(n(it.subtotal)), isObj(it.tax) ? (it.tax as never) : null),
  }));
  return returnState({ status: sale.status, totalKobo: toKobo(n(sale.total)), returned_items: sale.returned_items, items });
}

const lineKeyOf = (l: Pick<ReturnStateLine, 'item_id' | 'sku'>) => `${l.item_id}|${l.sku}`;

// The products of the lines still to come back, for the lines whose variant the product no longer
// has: the cashier says where their goods go back into stock.
function useRestockChoices(lines: readonly ReturnStateLine[]): Map<string, RestockChoice & { product: string }> {
  const ids = [...new Set(lines.filter((l) => l.remaining > 0 && l.item_id).map((l) => l.item_id))];
  const products = useQueries({
    queries: ids.map((id) => ({ queryKey: ['inventory', 'item', id], queryFn: () => inventoryApi.get(id), retry: false, staleTime: 60_000 })),
  });
  const byId = new Map(ids.map((id, i) => [id, products[i]?.data as Obj | undefined]));
  const out = new Map<string, RestockChoice & { product: string }>();
  for (const l of lines) {
    const product = byId.get(l.item_id);
    const choice = product ? restockChoice(product, l.sku) : null;
    if (choice) out.set(lineKeyOf(l), { ...choice, product: typeof product?.name === 'string' && product.name ? product.name : l.name });
  }
  return out;
}

function lineNote(l: ReturnStateLine): string {
  if (l.returned === 0) return `Sold ${l.quantity} for ${money(l.subtotalKobo)}`;
  if (l.remaining <= 0) return `Sold ${l.quantity}: all returned`;
  return `Sold ${l.quantity}: ${l.returned} returned, ${l.remaining} left`;
}

export interface ReturnDialogProps {
  sale: Obj | null;
  onClose: () => void;
  onDone?: (refund: number) => void;
}

// The foot of the first step: what this return does to the sale. Only a return that leaves
// something behind can be followed by another.
function returnNote(handedBack: string | null, allBack: boolean): string {
  const before = handedBack ? `${handedBack} has already been handed back for this sale. ` : '';
  if (allBack) return `${before}${handedBack ? 'The rest goes' : 'The items go'} back into your stock and the sale is marked "Returned".`;
  return handedBack
    ? `${before}The sale shows as "Returned" once everything is back.`
    : 'The customer can bring back the rest later. Until everything is back, the sale shows as "Partly returned".';
}

export function ReturnDialog({ sale, onClose, onDone }: ReturnDialogProps) {
  const env = useTillEnv();
  const qc = useQueryClient();
  const needsApproval = !env.can('sales:update');
  const { approvers, approve, secretWord } = useApprovers('sales:update');
  const plan = useMemo(() => (sale ? planOf(sale) : null), [sale]);
  const [step, setStep] = useState<1 | 2>(1);
  const [whole, setWhole] = useState(true);
  const [typed, setTyped] = useState<number[]>([]);
  const [reason, setReason] = useState<string>(REASONS[0]);
  const [more, setMore] = useState('');
  const [message, setMessage] = useState('');
  const [approverId, setApproverId] = useState<string>('');
  const [secret, setSecret] = useState('');
  const [busy, setBusy] = useState(false);
  const [keypadFor, setKeypadFor] = useState<{ index: number; anchor: HTMLElement } | null>(null);
  // Per line (item and SKU): the variant its goods go back to, '' for the product as a whole.
  const [picks, setPicks] = useState<Record<string, string>>({});
  const choices = useRestockChoices(plan?.lines ?? []);
  const [pinPad, setPinPad] = useState<HTMLElement | null>(null);
  const pinButton = useRef<HTMLButtonElement>(null);
  // One return however fast the presses come: `busy` is what the last render saw, so a second press
  // in the same task would still find it clear.
  const working = useRef(false);

  // A new sale starts over, and no approval from before can carry over to it.
  useEffect(() => {
    clearApproval();
    setStep(1);
    setWhole(true);
    setTyped([]);
    setReason(REASONS[0]);
    setMore('');
    setMessage('');
    setApproverId('');
    setSecret('');
    setKeypadFor(null);
    setPinPad(null);
    setPicks({});
  }, [sale]);

  useEffect(() => {
    if (!approverId && approvers.length > 0) setApproverId(approvers[0].id);
  }, [approvers, approverId]);

  // The PIN keypad comes up by itself once the confirmation is on screen.
  useEffect(() => {
    if (step !== 2 || !needsApproval || secretWord !== 'PIN' || approvers.length === 0) return;
    const t = setTimeout(() => setPinPad(pinButton.current), 250);
    return () => clearTimeout(t);
  }, [step, needsApproval, secretWord, approvers.length]);

  if (!sale || !plan) return null;
  const earlier = plan.returnedKobo > 0;
  const wanted = whole ? plan.lines.map((l) => l.remaining) : plan.lines.map((_, i) => typed[i] ?? 0);
  const over = plan.lines.findIndex((l, i) => wanted[i] > l.remaining);
  const selection = over >= 0 ? null : selectReturn(plan.lines, wanted);
  const unplaced = plan.lines.find((l, i) => wanted[i] > 0 && choices.get(lineKeyOf(l))?.asWhole === false && !picks[lineKeyOf(l)]);
  const problem =
    over >= 0
      ? `Only ${plan.lines[over].remaining} of ${plan.lines[over].name} can still be taken back.`
      : (selection?.problem ?? (unplaced ? `Choose which variant of ${choices.get(lineKeyOf(unplaced))!.product} the goods go back to.` : null));
  const placeOf = (l: ReturnStateLine): string | null => {
    const choice = choices.get(lineKeyOf(l));
    if (!choice) return null;
    const pick = picks[lineKeyOf(l)];
    const variant = pick ? choice.variants.find((v) => v.sku === pick) : undefined;
    return variant ? variant.label : choice.asWhole ? `${choice.product} as a whole` : null;
  };
  const reasonText = reason === 'Other' ? more.trim() : reason;
  const nobody = needsApproval && approvers.length === 0;
  const canContinue = !problem && !!reasonText && !nobody;
  const everything = plan.lines.every((l, i) => wanted[i] >= l.remaining) && !earlier;
  const allBack = plan.lines.every((l, i) => wanted[i] >= l.remaining);
  const count = wanted.reduce((s, x) => s + x, 0);
  const refund = selection?.refundKobo ?? 0;
  const paidCash = isObj(sale.payment) ? sale.payment.method === 'cash' : true;
  const approver: Approver | undefined = approvers.find((a) => a.id === approverId);

  const send = async (by: Approver | null) => {
    if (!selection) return;
    setBusy(true);
    try {
      const items = selection.items.map((it) => {
        const key = lineKeyOf(it);
        const pick = choices.has(key) ? picks[key] : undefined;
        return pick ? { ...it, variant_sku: pick } : it;
      });
      const ans = (await salesApi.return(String(sale.id), {
        items,
        reason: by ? `${reasonText} · approved by ${by.name}` : reasonText,
      })) as Obj;
      const value = n(ans?.refund_value);
      void qc.invalidateQueries({ queryKey: ['sales'] });
      void qc.invalidateQueries({ queryKey: ['inventory'] });
      showToast(`Return recorded. Give the customer ${money(toKobo(value))} back.`, 'success');
      onDone?.(value);
      onClose();
    } catch (e) {
      clearApproval();
      setStep(1);
      setSecret('');
      setMessage((e instanceof Error && e.message) || 'The return could not be recorded. Nothing was changed.');
    } finally {
      setBusy(false);
    }
  };

  const once = async (work: () => Promise<void>) => {
    if (working.current) return;
    working.current = true;
    try {
      await work();
    } finally {
      working.current = false;
    }
  };

  const submitApproval = (typedSecret = secret) =>
    once(async () => {
      if (!approverId || !typedSecret) return;
      setBusy(true);
      const r = await approve(approverId, typedSecret);
      setBusy(false);
      if (!r.ok) {
        setMessage(r.message);
        setSecret('');
        if (secretWord === 'PIN') setTimeout(() => setPinPad(pinButton.current), 0);
        return;
      }
      setMessage('');
      await send(r.approver);
    });

  if (step === 1) {
    return (
      <Dialog
        open
        onClose={onClose}
        title="Take goods back"
        width={560}
        footer={
          <>
            <Button variant="secondary" onClick={onClose}>
              Cancel
            </Button>
            <Button
              disabled={!canContinue}
              onClick={() => {
                setMessage('');
                setStep(2);
              }}
            >
              Continue
            </Button>
          </>
        }
      >
        <div className={styles.body}>
          {message && <Notice tone="error">{message}</Notice>}
          <div className={styles.choice} role="radiogroup" aria-label="What comes back">
            <button type="button" role="radio" aria-checked={whole} className={whole ? styles.on : ''} onClick={() => setWhole(true)}>
              {earlier ? 'Everything that is left' : 'The whole sale'}
            </button>
            <button
              type="button"
              role="radio"
              aria-checked={!whole}
              className={!whole ? styles.on : ''}
              onClick={() => {
                setWhole(false);
                setTyped(plan.lines.map(() => 0));
              }}
            >
              Only some items
            </button>
          </div>
          <div className={styles.lines}>
            {plan.lines.map((l, i) => (
              <div key={`${l.item_id}|${l.sku}`} className={styles.line}>
                <div className={styles.lineText}>
                  <div className={styles.name}>{l.name}</div>
                  <div className={styles.muted}>{lineNote(l)}</div>
                  {choices.has(lineKeyOf(l)) && wanted[i] > 0 && (
                    <RestockPick
                      choice={choices.get(lineKeyOf(l))!}
                      value={picks[lineKeyOf(l)] ?? ''}
                      onChange={(v) => setPicks((p) => ({ ...p, [lineKeyOf(l)]: v }))}
                    />
                  )}
                </div>
                {whole || l.remaining <= 0 ? (
                  <span className={styles.count}>{l.remaining}</span>
                ) : (
                  <button
                    type="button"
                    className={styles.qty}
                    aria-label={`How many ${l.name} are coming back: ${wanted[i]}. Change it`}
                    onClick={(e) => setKeypadFor({ index: i, anchor: e.currentTarget })}
                  >
                    {wanted[i]}
                  </button>
                )}
              </div>
            ))}
          </div>
          <Field label="Why are they coming back?">
            <SelectField value={reason} options={REASONS.map((r) => ({ value: r, label: r }))} onChange={(e) => setReason(e.target.value)} />
          </Field>
          {reason === 'Other' && (
            <Field label="Tell us more">
              <TextField value={more} onChange={(e) => setMore(e.target.value)} />
            </Field>
          )}
          {problem ? (
            <p className={styles.error}>{problem}</p>
          ) : !reasonText ? (
            <p className={styles.error}>Say why the goods are coming back.</p>
          ) : (
            <p className={styles.refund}>{`Give the customer back ${money(refund)}`}</p>
          )}
          <p className={styles.muted}>
            {returnNote(earlier ? money(plan.returnedKobo) : null, allBack)}
          </p>
          {nobody && (
            <Notice tone="warning">
              A manager or the owner approves a return, and none of them can sign in on this computer. Ask one to take the goods back.
            </Notice>
          )}
        </div>
        {keypadFor && (
          <NumberKeypad
            anchor={keypadFor.anchor}
            title={`${plan.lines[keypadFor.index].name}: how many back`}
            start={wanted[keypadFor.index]}
            maxLength={5}
            zIndex={1100}
            aside={() => `of ${plan.lines[keypadFor.index].remaining}`}
            check={(v) => {
              const left = plan.lines[keypadFor.index].remaining;
              return { ok: v <= left, warn: v > left ? `Only ${left} can come back` : undefined };
            }}
            onOk={(v) => {
              setTyped((t) => plan.lines.map((_, j) => (j === keypadFor.index ? v : (t[j] ?? 0))));
              setKeypadFor(null);
            }}
            onCancel={() => setKeypadFor(null)}
          />
        )}
      </Dialog>
    );
  }

  const items = plan.lines.map((l, i) => ({ l, q: wanted[i] })).filter((x) => x.q > 0);
  const warning =
    `The items go back into your stock and the sale is marked "${allBack ? 'Returned' : 'Partly returned'}". This cannot be undone.` +
    (paidCash ? '' : ' This sale was not paid in cash: Vorna does not send money back to the customer, so refund them yourself.') +
    (env.mode === 'linked' && !env.online ? ' You are offline: the return is saved on this computer and sent to Vorna when the internet is back.' : '');
  return (
    <Dialog
      open
      onClose={onClose}
      title="Confirm the return"
      width={520}
      footer={
        <>
          <Button variant="secondary" onClick={() => setStep(1)}>
            Back
          </Button>
          {needsApproval ? (
            <Button busy={busy} disabled={busy || !approver || !secret} onClick={() => void submitApproval()}>
              {busy ? 'Checking...' : 'Approve and take it back'}
            </Button>
          ) : (
            <Button busy={busy} disabled={busy} onClick={() => void once(() => send(null))}>
              {busy ? 'Saving...' : 'Yes, take it back'}
            </Button>
          )}
        </>
      }
    >
      <div className={styles.body}>
        <p className={styles.lead}>
          {`${everything ? 'Take back the whole sale' : `Take back ${count} ${count === 1 ? 'item' : 'items'}`} and give the customer ${money(refund)}?`}
        </p>
        <ul className={styles.list}>
          {items.map(({ l, q }) => (
            <li key={`${l.item_id}|${l.sku}`}>{`${q} \u00d7 ${l.name}${placeOf(l) ? ` (back into stock as ${placeOf(l)})` : ''}`}</li>
          ))}
        </ul>
        <p className={styles.muted}>{`Reason: ${reasonText}`}</p>
        <Notice tone="warning">{warning}</Notice>
        {needsApproval && (
          <form
            className={styles.approve}
            onSubmit={(e) => {
              e.preventDefault();
              void submitApproval();
            }}
          >
            <Field label="Approved by">
              <SelectField
                value={approverId}
                options={approvers.map((a) => ({ value: a.id, label: `${a.name} (${ROLE_LABELS[a.role]})` }))}
                onChange={(e) => {
                  setApproverId(e.target.value);
                  setSecret('');
                }}
              />
            </Field>
            {secretWord === 'PIN' ? (
              <Field label="Their PIN">
                <button
                  ref={pinButton}
                  type="button"
                  className={styles.pin}
                  aria-label={`${approver?.name ?? ''}'s PIN: ${secret ? `${secret.length} digits typed` : 'not typed'}. Type it`}
                  onClick={(e) => {
                    const anchor = e.currentTarget;
                    setPinPad((p) => (p ? null : anchor));
                  }}
                >
                  {secret ? '\u2022'.repeat(secret.length) : 'Type PIN'}
                </button>
              </Field>
            ) : (
              <Field label="Their password">
                <PasswordField autoFocus value={secret} onChange={(e) => setSecret(e.target.value)} />
              </Field>
            )}
            {message && <p className={styles.error} role="alert">{message}</p>}
            <button type="submit" hidden />
          </form>
        )}
        {!needsApproval && message && <p className={styles.error}>{message}</p>}
      </div>
      {pinPad && approver && (
        <NumberKeypad
          anchor={pinPad}
          title={`${approver.name}'s PIN`}
          maxLength={8}
          secret
          zIndex={1100}
          checkText={(t) => ({ ok: t.length >= 4 })}
          onOkText={(t) => {
            setSecret(t);
            setPinPad(null);
            void submitApproval(t);
          }}
          onCancel={() => setPinPad(null)}
        />
      )}
    </Dialog>
  );
}

// Where the goods of a line go back into stock when the product no longer has the variant it was
// sold as: the product as a whole (only while no variant holds stock) or one of its variants.
function RestockPick({ choice, value, onChange }: { choice: RestockChoice & { product: string }; value: string; onChange: (v: string) => void }) {
  const variants = choice.variants.map((v) => ({ value: v.sku, label: v.label }));
  return (
    <Field label="Back into stock as">
      <SelectField
        value={value}
        placeholder={choice.asWhole ? undefined : 'Choose a variant'}
        options={choice.asWhole ? [{ value: '', label: `${choice.product} as a whole` }, ...variants] : variants}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}
