// Paying by transfer with matching on: the deposit received for this sale, and the card slip's fields.
import { useQuery } from '@tanstack/react-query';
import { salesApi } from '../../data/cloud';
import { money } from '../../data/money';
import { Button, SelectField, TextField, formatDateTime } from '../../shell/ui';
import type { DepositRecord, PaymentEntry } from '../logic/openSales';
import { cardRefValid, depositDifference, depositKobo, normaliseCardRef, normaliseLast4 } from '../logic/payment';
import { useTill, useTillContext } from './context';
import { useDeposits } from './useDeposits';
import styles from './till.module.css';

// The platform's date words differ between engines ("14 Dec, 13:05" or "14 Dec at 13:05"); the
// kit's are the same everywhere.
const when = (iso?: string | null) => (iso ? formatDateTime(iso) : '');

export function TransferPanel({ pay, payableKobo }: { pay: PaymentEntry; payableKobo: number }) {
  const { model, env } = useTillContext();
  const currentId = useTill((s) => s.current.id);
  const { q, deposits, taken } = useDeposits();
  if (!env.online) return <p className={styles.warn}>No internet: cash and card still work. Matching a transfer needs internet.</p>;
  const free = deposits.filter((d) => !taken(currentId).has(d._id));
  const options: DepositRecord[] = pay.deposit && !free.some((d) => d._id === pay.deposit!._id) ? [pay.deposit, ...free] : free;
  return (
    <div className={styles.payPanel}>
      <label className={styles.label} htmlFor="transfer-in">
        Transfer received
      </label>
      <div className={styles.transferRow}>
        <SelectField
          id="transfer-in"
          value={pay.deposit?._id ?? ''}
          placeholder={q.isLoading ? 'Getting the payments...' : q.isError ? 'Could not get the payments' : options.length === 0 ? 'None yet' : 'Choose the payment'}
          options={options.map((d) => ({ value: d._id, label: [money(depositKobo(d)), d.sender_name, when(d.created_at)].filter(Boolean).join(', ') }))}
          onChange={(e) => model.setPay((p) => ({ ...p, deposit: options.find((d) => d._id === e.target.value) ?? null }))}
        />
        <Button variant="secondary" size="s" aria-label="Look again for new payments" disabled={q.isFetching} onClick={() => void q.refetch()}>
          Look again
        </Button>
      </div>
      <p className={styles.muted}>
        {pay.deposit ? depositDifference(pay.deposit, payableKobo) : 'The transfer that matches this sale. Not in the list yet? Transfers can take a few minutes.'}
      </p>
    </div>
  );
}

export function CardFields({ pay, requireCardRef }: { pay: PaymentEntry; requireCardRef: boolean }) {
  const { model } = useTillContext();
  const sales = useTill((s) => s.sales);
  const currentId = useTill((s) => s.current.id);
  const ref = normaliseCardRef(pay.cardRef);
  const cardQ = useQuery({
    queryKey: ['sales', 'card-ref', ref],
    queryFn: async () => (await salesApi.byCardReference(ref)) as unknown[],
    enabled: cardRefValid(ref),
    staleTime: 0,
  });
  const dupe =
    cardRefValid(ref) &&
    ((cardQ.data?.length ?? 0) > 0 || sales.some((s) => s.id !== currentId && s.pay.method === 'card' && normaliseCardRef(s.pay.cardRef) === ref));
  return (
    <div className={styles.payPanel}>
      <label className={styles.label} htmlFor="card-ref">
        Reference number (RRN)
      </label>
      <TextField
        id="card-ref"
        placeholder="e.g. 123456789012"
        value={pay.cardRef}
        invalid={pay.cardRef.trim() !== '' && !cardRefValid(ref)}
        onChange={(e) => model.setPay((p) => ({ ...p, cardRef: e.target.value }))}
      />
      <p className={dupe ? styles.warn : styles.muted}>
        {dupe
          ? 'This reference was already used on another sale. Check the slip before you go on.'
          : requireCardRef
            ? "From the card terminal's slip."
            : "Optional. From the card terminal's slip, so the payment can be matched to your bank statement."}
      </p>
      <label className={styles.label} htmlFor="card-last4">
        Last 4 digits of the card
      </label>
      <TextField
        id="card-last4"
        inputMode="numeric"
        placeholder="e.g. 4081"
        value={pay.cardLast4}
        onChange={(e) => model.setPay((p) => ({ ...p, cardLast4: normaliseLast4(e.target.value) }))}
      />
    </div>
  );
}
