// Feeds the customer display. It draws nothing: what the customer sees is worked out and sent after
// the till has painted, so the cashier's screen never waits for the customer's.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { businessApi } from '../../data/cloud';
import { addressLine, imageSource, receiptSettings, useLocalRecord } from '../../shell/app/shared/receipt';
import type { TillEnv } from '../../shell/app/shift';
import { displayListening, onDisplayReady, onMonitorsChanged, sendDisplayState, syncDisplayWindow } from '../display/channel';
import { buildDisplayState, idleState, WELCOME, type CustomerDisplayState } from '../display/state';
import { totalsOf } from '../logic/figures';
import { hasLines } from '../logic/openSales';
import { isWaiting } from '../logic/payment';
import { linesOf } from '../logic/till';
import { useTill, useTillContext } from './context';
import { afterPaint } from './useTillActions';
import { useDeposits } from './useDeposits';

export function DisplayFeed({ env: tillEnv, business }: { env: TillEnv; business: unknown }) {
  const { env } = useTillContext();
  const prefs = useLocalRecord(receiptSettings);
  // What the customer is shown, not the sales themselves: the mark a charge sets as it goes out
  // changes none of it, and working the display out again then would hold the charge back.
  const draft = useTill((s) => s.current.draft);
  const pay = useTill((s) => s.current.pay);
  const waitingSale = useTill((s) => [...s.sales].reverse().find((x) => x.id !== s.current.id && isWaiting(x, env.matching) && hasLines(x)) ?? null);
  const anyWaiting = useTill((s) => s.sales.some((x) => x.id !== s.current.id && isWaiting(x, env.matching)));
  const reviewing = useTill((s) => s.ui.reviewing);
  const latestKey = useTill((s) => s.ui.latestKey);
  const doneDisplay = useTill((s) => s.ui.doneDisplay);
  const saleAt = useTill((s) => s.ui.saleAt);
  const { matchFor } = useDeposits();

  const b = (business ?? {}) as Record<string, unknown>;
  const store = useMemo(
    () => ({
      name: String(b.name ?? '').trim() || 'Your store',
      logo: imageSource(b.profile_photo_url) ?? null,
      address: addressLine(b.address),
      phone: String(b.phone_no ?? '').trim(),
      foot: prefs.message,
      welcome: WELCOME,
      mono: prefs.font === 'mono',
    }),
    [b.name, b.profile_photo_url, b.address, b.phone_no, prefs.message, prefs.font],
  );
  const accountQ = useQuery({
    queryKey: ['wallet', 'deposit-account'],
    queryFn: () => businessApi.paystackVirtualAccount(),
    enabled:
      tillEnv.online && tillEnv.mode !== 'offline' && (pay.method === 'transfer' || anyWaiting),
    retry: false,
    staleTime: 600_000,
  });
  const acc = accountQ.data as Record<string, unknown> | undefined;
  const bank =
    acc && acc.configured !== false && String(acc.account_number ?? '') !== ''
      ? { number: String(acc.account_number), name: String(acc.account_name ?? ''), bank: String(acc.bank_name ?? '') }
      : null;
  const cashier = tillEnv.operator?.name ?? '';
  const waitingMatched = waitingSale ? !!matchFor(waitingSale) : false;

  // The state is worked out only when there is a display to tell; when one turns up it is worked
  // out from what the till holds then.
  const build = useRef<() => CustomerDisplayState>(null);
  build.current = () =>
    buildDisplayState({
      store,
      now: saleAt,
      saleAt,
      cashier,
      current: {
        lines: linesOf(draft),
        discount: draft.discount,
        customerName: draft.customer?.name ?? null,
        totals: totalsOf(draft, env),
        method: pay.method,
        tendered: pay.tendered,
        reviewing,
        transferIn: !!pay.deposit,
        latestKey,
      },
      done: doneDisplay,
      waitingSale: waitingSale
        ? {
            lines: linesOf(waitingSale.draft),
            discount: waitingSale.draft.discount,
            customerName: waitingSale.draft.customer?.name ?? null,
            totals: totalsOf(waitingSale.draft, env),
            transferIn: waitingMatched,
          }
        : null,
      bank,
    });
  const storeNow = useRef(store);
  storeNow.current = store;
  const lastSent = useRef('');
  const push = useCallback((always: boolean) => {
    const state = build.current?.();
    if (!state) return;
    const text = JSON.stringify(state);
    if (!always && text === lastSent.current) return;
    lastSent.current = text;
    sendDisplayState(state);
  }, []);

  useEffect(() => {
    if (!displayListening()) return;
    let live = true;
    afterPaint(() => live && push(false));
    return () => {
      live = false;
    };
  });

  useEffect(() => {
    const off = onDisplayReady(() => push(true));
    return () => {
      off();
      if (displayListening()) sendDisplayState(idleState(storeNow.current, new Date().toISOString()));
    };
  }, [push]);
  // One look at the start; after that the program says when a screen comes or goes, and when the
  // customer window closes, so no look rides on a scan or a sale.
  useEffect(() => {
    void syncDisplayWindow(prefs.customerScreen);
    return onMonitorsChanged(() => void syncDisplayWindow(receiptSettings.get().customerScreen));
  }, [prefs.customerScreen]);
  return null;
}
