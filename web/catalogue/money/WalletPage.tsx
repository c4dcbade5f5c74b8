// The business's online money: balances, the account customers pay into, and the lists of money
// in and out. Everything here lives on the cloud; offline the page shows what it last loaded.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { businessApi, cloudErrorText, walletApi } from '../../data/cloud';
import { queryScopeKey } from '../../data/native';
import {
  accountLabel,
  hiddenMoney,
  listTotal,
  maskAccount,
  payInCopyText,
  readBankAccounts,
  readDeposits,
  readPayIn,
  readTaxes,
  readWallet,
  readWalletShape,
  readWithdrawals,
  walletMoney,
  walletMoneyFull,
  WITHDRAWAL_STATUS_FILTER,
  withdrawalStatus,
  type BankAccount,
  type Deposit,
  type TaxRow,
  type Withdrawal,
} from '../../data/wallet';
import { PageLayout } from '../../shell/app';
import { useSync } from '../../shell/app/linked';
import {
  Button,
  copyText,
  CopyValueButton,
  DataTable,
  Dialog,
  FilterMenu,
  formatDateTime,
  IconButton,
  LoadErrorBlock,
  Menu,
  MenuItem,
  MenuTriggerButton,
  Notice,
  openModalCount,
  StatusBadge,
  TabBar,
  TabPanel,
  Tooltip,
  useToast,
  EmptyBlock,
  type Column,
  type StatusTone,
} from '../../shell/ui';
import { fresh, InternetNeeded, OfflineStamp } from './common';
import { AddBankDialog, ChangePinDialog, CreatePinDialog, WithdrawDialog } from './WalletDialogs';
import styles from './money.module.css';

const PAGE = 20;
const LOOK_KEY = 'vorna.wallet.payInLook';
const HIDDEN_KEY = 'vorna.wallet.balanceHidden';
const SHAPE_KEY = 'vorna.wallet.shape:';

type View = 'deposits' | 'withdrawals' | 'taxes' | 'accounts';
const TABS: { id: View; label: string }[] = [
  { id: 'deposits', label: 'Deposits' },
  { id: 'withdrawals', label: 'Withdrawals' },
  { id: 'taxes', label: 'Taxes' },
  { id: 'accounts', label: 'Bank accounts' },
];

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a full or refused storage only loses a preference
  }
}

const TONE: Record<string, StatusTone> = { good: 'green', warn: 'yellow', info: 'blue', bad: 'red', neutral: 'grey' };

const when = (iso: string) => (iso ? formatDateTime(iso) : '—');

type Dialogs = 'create-pin' | 'change-pin' | 'add-bank' | 'withdraw' | null;

// After a withdrawal whose outcome is unknown, the history must be read again before another can
// be sent: "checking" until that read works, then "checked" until the person dismisses the note.
type Unknown = 'checking' | 'checked' | null;

// Kept beyond the page (per person and business), so leaving the wallet and coming back does not
// let a withdrawal through before the history has been read.
const unknownByScope = new Map<string, Unknown>();

export function WalletPage() {
  const { online } = useSync();
  const qc = useQueryClient();
  const toast = useToast();
  const [params, setParams] = useSearchParams();
  const rawView = params.get('view');
  const view: View = TABS.some((t) => t.id === rawView) ? (rawView as View) : 'deposits';
  const [status, setStatus] = useState('');
  const [page, setPage] = useState(1);
  const [dialog, setDialog] = useState<Dialogs>(null);
  const [backToWithdraw, setBackToWithdraw] = useState(false);
  const [chosenAccount, setChosenAccount] = useState<string | null>(null);
  const [removing, setRemoving] = useState<BankAccount | null>(null);
  const scope = queryScopeKey();
  const [unknown, setUnknownState] = useState<Unknown>(() => unknownByScope.get(scope) ?? null);
  const setUnknown = useCallback(
    (next: Unknown) => {
      unknownByScope.set(scope, next);
      setUnknownState(next);
    },
    [scope],
  );
  const [look, setLook] = useState(() => (readStored(LOOK_KEY) === 'b' ? 'b' : 'a'));
  const [hidden, setHidden] = useState(() => readStored(HIDDEN_KEY) === '1');
  const shapeKey = SHAPE_KEY + scope;
  const shape = useMemo(() => readWalletShape(readStored(shapeKey)), [shapeKey]);

  const detailQ = useQuery({ queryKey: ['wallet', 'detail'], queryFn: async () => readWallet(await walletApi.get()), enabled: online, gcTime: Infinity });
  const payInQ = useQuery({
    queryKey: ['wallet', 'deposit-account'],
    queryFn: async () => readPayIn(await businessApi.paystackVirtualAccount()),
    enabled: online,
    gcTime: Infinity,
    retry: 1,
  });
  const accountsQ = useQuery({
    queryKey: ['wallet', 'accounts', 'all'],
    queryFn: async () => readBankAccounts(await walletApi.payoutDetails({ page: 1, per_page: 100 })),
    enabled: online,
    gcTime: Infinity,
  });
  const listQ = useQuery({
    queryKey: ['wallet', 'list', view, status, page],
    queryFn: async () => {
      const paging = { page, per_page: PAGE };
      if (view === 'deposits') {
        const a = await walletApi.deposits(paging);
        const rows = readDeposits(a);
        return { rows: rows as unknown[], total: listTotal(a, rows.length) };
      }
      if (view === 'withdrawals') {
        const a = await walletApi.withdrawals({ ...paging, status: status || null });
        const rows = readWithdrawals(a);
        return { rows: rows as unknown[], total: listTotal(a, rows.length) };
      }
      if (view === 'taxes') {
        const a = await walletApi.taxes(paging);
        const rows = readTaxes(a);
        return { rows: rows as unknown[], total: listTotal(a, rows.length) };
      }
      const a = await walletApi.payoutDetails(paging);
      const rows = readBankAccounts(a);
      return { rows: rows as unknown[], total: listTotal(a, rows.length) };
    },
    enabled: online,
    gcTime: Infinity,
  });

  const detail = fresh(detailQ);
  const payIn = fresh(payInQ);
  const accounts = fresh(accountsQ) ?? [];
  const list = fresh(listQ);
  const hasPin = detail ? detail.hasPin : shape.hasPin;
  const actionsOff = !online || !detail;

  // The page is drawn in the shape it had last time, before the answers come.
  useEffect(() => {
    if (!detailQ.data || payInQ.isPending) return;
    store(
      shapeKey,
      JSON.stringify({ balances: detailQ.data.balances.map((b) => b.currency), payIn: !!payInQ.data, hasPin: detailQ.data.hasPin }),
    );
  }, [detailQ.data, payInQ.data, payInQ.isPending, shapeKey]);

  const refreshAll = useCallback(() => qc.invalidateQueries({ queryKey: ['wallet'] }), [qc]);

  // The history read that must work before another withdrawal may be sent.
  useEffect(() => {
    if (unknown !== 'checking' || !online) return;
    let live = true;
    (async () => {
      try {
        await qc.fetchQuery({
          queryKey: ['wallet', 'list', 'withdrawals', '', 1],
          queryFn: async () => {
            const a = await walletApi.withdrawals({ page: 1, per_page: PAGE });
            const rows = readWithdrawals(a);
            return { rows: rows as unknown[], total: listTotal(a, rows.length) };
          },
          staleTime: 0,
        });
        await refreshAll();
        if (live) setUnknown('checked');
      } catch {
        // stays "checking"; tried again when the connection comes back or the page opens again
      }
    })();
    return () => {
      live = false;
    };
  }, [unknown, online, qc, refreshAll, setUnknown]);

  const setView = (next: View) => {
    setPage(1);
    setStatus('');
    const p = new URLSearchParams(params);
    if (next === 'deposits') p.delete('view');
    else p.set('view', next);
    setParams(p, { replace: true });
  };

  // Alt+1 and Alt+2 switch the pay-in box's look.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.key !== '1' && e.key !== '2' && e.code !== 'Digit1' && e.code !== 'Digit2') return;
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
      if (openModalCount() > 0) return;
      e.preventDefault();
      const next = e.key === '2' || e.code === 'Digit2' ? 'b' : 'a';
      setLook(next);
      store(LOOK_KEY, next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggleHidden = () => {
    const next = !hidden;
    setHidden(next);
    store(HIDDEN_KEY, next ? '1' : '0');
  };

  const afterWithdrawal = (reference: string, amountText: string) => {
    toast.success(`${amountText} is on its way.${reference ? ` Reference ${reference}.` : ''}`);
    setDialog(null);
    setView('withdrawals');
    void refreshAll();
  };

  const onUnknown = () => {
    setUnknown('checking');
    setDialog(null);
    setView('withdrawals');
  };

  const openAddBank = (fromWithdraw: boolean) => {
    setBackToWithdraw(fromWithdraw);
    setDialog('add-bank');
  };

  const closeAddBank = (added?: string) => {
    if (added) setChosenAccount(added);
    setDialog(backToWithdraw ? 'withdraw' : null);
    setBackToWithdraw(false);
  };

  const makeDefault = async (a: BankAccount) => {
    try {
      await walletApi.makeDefaultPayout(a.number);
      toast.success(`${accountLabel(a)} is the default account now.`);
      await refreshAll();
    } catch (e) {
      toast.error(cloudErrorText(e, 'Could not change the default account. Try again.'));
    }
  };

  const nothingLoaded = !online && !detail;
  const stampAt = !online && detail ? detailQ.dataUpdatedAt : null;

  const header = (
    <div className={styles.headerTools}>
      {stampAt !== null && <OfflineStamp at={stampAt} />}
      {hasPin ? (
        <>
          <Menu trigger={<MenuTriggerButton label="More" outlined disabled={actionsOff} />} align="end">
            <MenuItem icon="Plus" onSelect={() => openAddBank(false)} disabled={actionsOff}>
              Add bank account
            </MenuItem>
            <MenuItem icon="KeyRound" onSelect={() => setDialog('change-pin')} disabled={actionsOff}>
              Change PIN
            </MenuItem>
          </Menu>
          <Button icon="ArrowUpRight" onClick={() => setDialog('withdraw')} disabled={actionsOff || unknown === 'checking'}>
            Withdraw funds
          </Button>
        </>
      ) : (
        <Button icon="KeyRound" onClick={() => setDialog('create-pin')} disabled={actionsOff}>
          Create PIN
        </Button>
      )}
    </div>
  );

  if (nothingLoaded) {
    return (
      <PageLayout title="Wallet" actions={header}>
        <InternetNeeded title="The wallet needs the internet" />
      </PageLayout>
    );
  }

  const balances = detail ? (detail.balances.length ? detail.balances : [{ currency: 'NGN', amount: 0 }]) : null;
  const several = (balances?.length ?? shape.balances.length) > 1;
  const showPayInPlaceholder = !payIn && payInQ.isPending && shape.payIn && online;

  const balanceTiles = (
    <div className={styles.tiles}>
      {balances
        ? balances.map((b, i) => (
            <div key={b.currency} className={styles.tile}>
              <div className={styles.tileHead}>
                <span className={styles.tileLabel}>{several ? `${b.currency} balance` : 'Balance'}</span>
                {i === 0 && (
                  <IconButton label={hidden ? 'Show balance' : 'Hide balance'} icon={hidden ? 'Eye' : 'EyeOff'} size="s" onClick={toggleHidden} />
                )}
              </div>
              {hidden ? (
                <span className={styles.tileValue}>{hiddenMoney(b.currency)}</span>
              ) : (
                <Tooltip label={walletMoneyFull(b.amount, b.currency)} delay={150}>
                  <span className={styles.tileValue} tabIndex={0}>
                    {walletMoney(b.amount, b.currency)}
                  </span>
                </Tooltip>
              )}
              {i === 0 && !detail?.hasPin && <span className={styles.tileNote}>Create a PIN to withdraw.</span>}
            </div>
          ))
        : shape.balances.map((c) => (
            <div key={c} className={styles.tile} aria-hidden>
              <span className={styles.placeholderShort} />
              <span className={styles.placeholder} />
            </div>
          ))}
    </div>
  );

  const payInBox = payIn ? (
    <PayInBox account={payIn} />
  ) : showPayInPlaceholder ? (
    <div className={styles.payIn} aria-hidden>
      <div className={styles.payInText}>
        <span className={styles.placeholder} />
        <span className={styles.placeholderShort} />
      </div>
    </div>
  ) : null;

  return (
    <PageLayout title="Wallet" actions={header}>
      <div className={styles.page}>
        {unknown && (
          <div className={styles.notice}>
            <Notice
              tone="warning"
              title={unknown === 'checking' ? 'Checking your withdrawals' : 'Look for your last withdrawal below'}
              action={
                unknown === 'checked' ? (
                  <Button variant="secondary" size="s" onClick={() => setUnknown(null)}>
                    Done
                  </Button>
                ) : undefined
              }
            >
              {unknown === 'checking'
                ? 'Vorna did not hear back about your last withdrawal, so it may have gone through. Withdrawing is paused until the list of withdrawals is read again.'
                : 'Vorna did not hear back about your last withdrawal, so it may still go through. If it is in the list, do not send it again; if it is not, look again in a few minutes before you send it.'}
            </Notice>
          </div>
        )}
        {detailQ.isError && !detail ? (
          <LoadErrorBlock noun="the wallet" retry={() => detailQ.refetch()} />
        ) : (
          <section aria-label="Your balances">
            <h2 className={styles.sectionTitle}>Your balances</h2>
            {look === 'b' && payInBox ? (
              <div className={styles.joined}>
                {balanceTiles}
                {payInBox}
              </div>
            ) : (
              balanceTiles
            )}
          </section>
        )}
        {look === 'a' && payInBox && (
          <section aria-label="Pay in by transfer">
            <h2 className={styles.sectionTitle}>Pay in by transfer</h2>
            {payInBox}
          </section>
        )}
        <div>
          <TabBar label="Wallet lists" tabs={TABS} value={view} onChange={(id) => setView(id as View)} />
          <TabPanel id={view}>
            <WalletList
              view={view}
              online={online}
              rows={list?.rows}
              total={list?.total ?? 0}
              loading={online && listQ.isPending}
              error={online && listQ.isError && !list}
              retry={() => listQ.refetch()}
              page={page}
              setPage={setPage}
              status={status}
              setStatus={(s) => {
                setStatus(s);
                setPage(1);
              }}
              hasPayIn={!!payIn}
              hasPin={hasPin}
              onAddBank={() => openAddBank(false)}
              onMakeDefault={makeDefault}
              onRemove={setRemoving}
            />
          </TabPanel>
        </div>
      </div>

      <CreatePinDialog open={dialog === 'create-pin'} onClose={() => setDialog(null)} onDone={refreshAll} />
      <ChangePinDialog open={dialog === 'change-pin'} onClose={() => setDialog(null)} onDone={refreshAll} />
      <AddBankDialog open={dialog === 'add-bank'} first={accounts.length === 0} onClose={closeAddBank} onDone={refreshAll} />
      {detail && (
        <WithdrawDialog
          open={dialog === 'withdraw'}
          balances={detail.balances.length ? detail.balances : [{ currency: 'NGN', amount: 0 }]}
          accounts={accounts}
          accountsState={accountsQ.isError && !accountsQ.data ? 'error' : accountsQ.isPending ? 'loading' : 'ready'}
          chosenAccount={chosenAccount}
          onClose={() => setDialog(null)}
          onAddBank={() => openAddBank(true)}
          onSent={afterWithdrawal}
          onUnknown={onUnknown}
        />
      )}
      <RemoveAccountDialog account={removing} onClose={() => setRemoving(null)} onDone={refreshAll} />
    </PageLayout>
  );
}

function PayInBox({ account }: { account: { number: string; name: string; bank: string } }) {
  const toast = useToast();
  const copy = async () => {
    if (await copyText(payInCopyText(account))) toast.success('Account details copied.');
    else toast.error('Could not copy the account details.');
  };
  return (
    <div className={styles.payIn}>
      <div className={styles.payInText}>
        <span className={styles.payInNumber}>{account.number}</span>
        <span className={styles.payInSub}>{[account.bank, account.name].filter(Boolean).join(' · ')}</span>
      </div>
      <IconButton label="Copy account details" icon="Copy" outlined onClick={copy} />
    </div>
  );
}

interface ListProps {
  view: View;
  online: boolean;
  rows: unknown[] | undefined;
  total: number;
  loading: boolean;
  error: boolean;
  retry: () => unknown;
  page: number;
  setPage: (p: number) => void;
  status: string;
  setStatus: (s: string) => void;
  hasPayIn: boolean;
  hasPin: boolean;
  onAddBank: () => void;
  onMakeDefault: (a: BankAccount) => void;
  onRemove: (a: BankAccount) => void;
}

function WalletList(props: ListProps) {
  const { view, online } = props;
  const label = TABS.find((t) => t.id === view)!.label;
  if (props.error) return <LoadErrorBlock noun={label.toLowerCase()} retry={props.retry} />;
  const common = {
    data: props.rows ?? [],
    loading: props.loading,
    page: props.page,
    total: props.total,
    pageSize: PAGE,
    onPageChange: props.setPage,
    offline: !online,
    label,
  };
  const offlineEmpty = <EmptyBlock icon="WifiOff" title={`${label} need the internet`} />;
  if (view === 'deposits') {
    const columns: Column<Deposit>[] = [
      { key: 'date', header: 'Date', width: 190, render: (r) => when(r.date) },
      { key: 'from', header: 'From', render: (r) => r.from || '—' },
      { key: 'amount', header: 'Amount', width: 160, align: 'right', render: (r) => <span className={styles.money}>{walletMoney(r.amount, r.currency)}</span> },
      { key: 'ref', header: 'Reference', width: 170, wrap: true, render: (r) => (r.reference ? <CopyValueButton value={r.reference} what="Reference" whole /> : '—') },
    ];
    return (
      <DataTable<Deposit>
        {...common}
        data={common.data as Deposit[]}
        columns={columns}
        rowKey={(r) => r.id}
        noun="deposits"
        emptyState={
          online ? (
            <EmptyBlock
              icon="Download"
              title="No deposits yet"
              description={props.hasPayIn ? 'Transfers to your account number above show up here.' : 'Transfers into the wallet show up here.'}
            />
          ) : (
            offlineEmpty
          )
        }
      />
    );
  }
  if (view === 'withdrawals') {
    const columns: Column<Withdrawal>[] = [
      { key: 'date', header: 'Date', width: 190, render: (r) => when(r.date) },
      { key: 'to', header: 'To', render: (r) => r.to || '—' },
      { key: 'amount', header: 'Amount', width: 140, align: 'right', render: (r) => <span className={styles.money}>{walletMoney(r.amount, r.currency)}</span> },
      { key: 'fee', header: 'Fee', width: 100, align: 'right', render: (r) => (r.fee === null ? '—' : <span className={styles.money}>{walletMoney(r.fee, r.currency)}</span>) },
      {
        key: 'status',
        header: 'Status',
        width: 130,
        render: (r) => {
          const s = withdrawalStatus(r.status);
          const badge = <StatusBadge tone={TONE[s.tone]}>{s.label}</StatusBadge>;
          return r.failure ? (
            <Tooltip label={r.failure}>
              <span tabIndex={0}>{badge}</span>
            </Tooltip>
          ) : (
            badge
          );
        },
      },
      { key: 'ref', header: 'Reference', width: 170, wrap: true, render: (r) => (r.reference ? <CopyValueButton value={r.reference} what="Reference" whole /> : '—') },
    ];
    return (
      <DataTable<Withdrawal>
        {...common}
        data={common.data as Withdrawal[]}
        columns={columns}
        rowKey={(r) => r.id}
        noun="withdrawals"
        tools={
          <FilterMenu
            label="Status"
            anyLabel="Every status"
            value={props.status}
            options={WITHDRAWAL_STATUS_FILTER.map((s) => ({ value: s, label: withdrawalStatus(s).label }))}
            onChange={props.setStatus}
          />
        }
        emptyState={
          !online ? (
            offlineEmpty
          ) : props.status ? (
            <EmptyBlock icon="SlidersHorizontal" title="No withdrawals like this" description="Try another status." />
          ) : (
            <EmptyBlock icon="ArrowUpRight" title="No withdrawals yet" description="Money you send to your bank shows up here, with how it is going." />
          )
        }
      />
    );
  }
  if (view === 'taxes') {
    const columns: Column<TaxRow>[] = [
      { key: 'date', header: 'Date', width: 190, render: (r) => when(r.date) },
      { key: 'order', header: 'Order', wrap: true, render: (r) => (r.order ? <CopyValueButton value={r.order} what="Order number" whole /> : '—') },
      { key: 'sale', header: 'Sale', width: 160, align: 'right', render: (r) => <span className={styles.money}>{walletMoney(r.sale, r.currency)}</span> },
      { key: 'tax', header: 'Tax', width: 140, align: 'right', render: (r) => <span className={styles.money}>{walletMoney(r.tax, r.currency)}</span> },
    ];
    return (
      <DataTable<TaxRow>
        {...common}
        data={common.data as TaxRow[]}
        columns={columns}
        rowKey={(r) => r.id}
        noun="taxes"
        emptyState={online ? <EmptyBlock icon="ReceiptText" title="No taxes yet" description="The tax taken on each online sale shows up here." /> : offlineEmpty}
      />
    );
  }
  const columns: Column<BankAccount>[] = [
    { key: 'bank', header: 'Bank', render: (r) => r.bank || '—' },
    { key: 'name', header: 'Account name', render: (r) => r.name || '—' },
    {
      key: 'number',
      header: 'Account number',
      width: 170,
      render: (r) => <CopyValueButton value={r.number} short={maskAccount(r.number)} what="Account number" />,
    },
    { key: 'default', header: '', width: 100, render: (r) => (r.isDefault ? <StatusBadge tone="green">Default</StatusBadge> : null) },
    {
      key: 'more',
      header: '',
      width: 56,
      align: 'right',
      render: (r) => (
        <Menu trigger={<MenuTriggerButton label={`More for ${accountLabel(r)}`} disabled={!online} />} align="end">
          {!r.isDefault && <MenuItem onSelect={() => props.onMakeDefault(r)}>Make default</MenuItem>}
          <MenuItem destructive onSelect={() => props.onRemove(r)}>
            Remove
          </MenuItem>
        </Menu>
      ),
    },
  ];
  return (
    <DataTable<BankAccount>
      {...common}
      data={common.data as BankAccount[]}
      columns={columns}
      rowKey={(r) => r.number}
      noun="accounts"
      emptyState={
        online ? (
          <EmptyBlock
            icon="Building"
            title="No bank accounts yet"
            description="Add the account you want your money sent to. Vorna checks its name with the bank first."
            action={
              props.hasPin ? (
                <Button variant="secondary" size="s" icon="Plus" onClick={props.onAddBank}>
                  Add bank account
                </Button>
              ) : undefined
            }
          />
        ) : (
          offlineEmpty
        )
      }
    />
  );
}

function RemoveAccountDialog({ account, onClose, onDone }: { account: BankAccount | null; onClose: () => void; onDone: () => unknown }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const shown = useRef<BankAccount | null>(null);
  if (account) shown.current = account;
  const a = account ?? shown.current;
  const remove = async () => {
    if (!a) return;
    setBusy(true);
    try {
      await walletApi.removePayout(a.number);
      toast.success(`${accountLabel(a)} removed.`);
      onClose();
      await onDone();
    } catch (e) {
      toast.error(cloudErrorText(e, 'Could not remove the account. Try again.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={!!account}
      onClose={onClose}
      title="Remove this bank account?"
      description={a ? `${accountLabel(a)}${a.name ? `, ${a.name}` : ''}. You can add it again later; money already on its way still arrives.` : undefined}
      footer={
        <>
          <Button variant="secondary" onClick={onClose} disabled={busy}>
            Keep it
          </Button>
          <Button tone="destructive" onClick={remove} busy={busy}>
            {busy ? 'Removing...' : 'Remove'}
          </Button>
        </>
      }
    />
  );
}
