// The till: one sale at a time out of a set of open sales, filled by scanner, camera, typed code or
// name search, paid by cash, transfer or card, recorded once, with its receipt and the customer's
// view. This file puts the panels together and wires the keys and the focus; the rules live in the
// till model.
import { useQuery } from '@tanstack/react-query';
import { memo, useEffect, useMemo, useRef } from 'react';
import { businessApi } from '../../data/cloud';
import { taxConfig } from '../../data/tax';
import { tillPromotions } from '../../data/till';
import { useLocalRecord } from '../../shell/app/shared/receipt';
import { tillSettings } from '../../shell/app/shared/till-settings';
import { useShift, useTillEnv } from '../../shell/app/shift';
import { ToastLane } from '../../shell/ui';
import { TillModel } from '../logic/till';
import { TillContext, useModelSlice, type TillContextValue, type TillSetting } from './context';
import { DisplayFeed } from './DisplayFeed';
import { FocusFollower } from './FocusFollower';
import { CartCover, TillNotice } from './DonePanel';
import { CartFooter, LinesTable } from './LinesPanel';
import { PaymentPanel } from './PaymentPanel';
import { SaleTabs } from './SaleTabs';
import { SearchPanel } from './SearchPanel';
import { TillStatusBar } from './StatusBar';
import { TillDialogs, TillKeypads } from './TillDialogs';
import { useOpenSales } from './useOpenSales';
import { useTillActions } from './useTillActions';
import { useTillKeys } from './useTillKeys';
import styles from './till.module.css';

export function TillScreen() {
  const env = useTillEnv();
  const shift = useShift();
  const till = useLocalRecord(tillSettings);
  const matching = till.matchTransfers && env.mode !== 'offline';
  const sales = useOpenSales(env.storeId, env.operator?.id ?? null, matching);
  const model = useMemo(() => new TillModel(sales), [sales]);
  useEffect(() => () => model.dispose(), [model]);

  const taxQ = useQuery({ queryKey: ['tax-config', 'local'], queryFn: () => taxConfig(env.engine!), enabled: env.ready && !!env.engine });
  const promoQ = useQuery({ queryKey: ['promotions', 'till'], queryFn: () => tillPromotions(env.engine!), enabled: env.ready && !!env.engine });
  const businessQ = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false });

  const setting = useMemo<TillSetting>(
    () => ({
      cfg: taxQ.data ?? null,
      promos: promoQ.data ?? [],
      sellBlock: shift.sellBlock,
      storeReady: env.ready,
      canDiscount: env.can('discounts:manage'),
      canCreateCustomer: env.can('customer:create'),
      matching,
      online: env.online,
      requireCardRef: till.requireCardRef,
    }),
    [taxQ.data, promoQ.data, shift.sellBlock, env, matching, till.requireCardRef],
  );
  const actions = useTillActions(model, { env, figures: setting, shift, business: businessQ.data });
  const ctx = useMemo<TillContextValue>(() => ({ model, env: setting, actions }), [model, setting, actions]);

  const searchRef = useRef<HTMLInputElement>(null);
  const completeRef = useRef<HTMLButtonElement>(null);
  const anchors = useMemo(() => new Map<string, HTMLElement>(), []);

  // The current sale, the store or the cashier changed: bring its lines in step with the shop.
  const currentId = useModelSlice(model, (s) => s.current.id);
  useEffect(() => {
    void actions.refreshLines();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentId, env.storeId, env.operator?.id]);

  // A charge whose answer never came finds its sale on the next start.
  useEffect(() => {
    if (env.ready) void actions.settleCharged();
  }, [env.ready, actions]);

  useTillKeys(model, actions, searchRef);

  // A shift just started (its dialog gave the focus back to nothing): the cursor goes to the search.
  const shiftId = shift.shift?.id ?? null;
  useEffect(() => {
    if (shiftId) model.focusSearch();
  }, [shiftId, model]);

  return (
    <TillContext.Provider value={ctx}>
      <TillBody searchRef={searchRef} completeRef={completeRef} anchors={anchors} requireCardRef={till.requireCardRef} />
      <FocusFollower model={model} searchRef={searchRef} completeRef={completeRef} anchors={anchors} />
      <DisplayFeed env={env} business={businessQ.data} />
    </TillContext.Provider>
  );
}

// The screen above re-renders whenever the shift's figures change (after every sale); its panels
// follow the till through their own slices, so nothing here needs to be drawn again with it. The
// lines' table stays in the page while the cart is empty, under the finished sale or the hint, so
// the first scan of a sale adds a row rather than building the table.
const TillBody = memo(function TillBody({
  searchRef,
  completeRef,
  anchors,
  requireCardRef,
}: {
  searchRef: React.RefObject<HTMLInputElement | null>;
  completeRef: React.RefObject<HTMLButtonElement | null>;
  anchors: Map<string, HTMLElement>;
  requireCardRef: boolean;
}) {
  return (
    <div className={styles.till}>
      <TillStatusBar till />
      <SaleTabs />
      <div className={styles.columns}>
        <section className={styles.left}>
          <SearchPanel searchRef={searchRef} />
          <TillNotice />
          <div className={styles.cart}>
            <LinesTable anchors={anchors} />
            <CartCover />
          </div>
          <ToastLane />
          <CartFooter />
        </section>
        <PaymentPanel completeRef={completeRef} anchors={anchors} requireCardRef={requireCardRef} />
      </div>
      <TillKeypads anchors={anchors} />
      <TillDialogs />
    </div>
  );
});
