// The open sales of this store and cashier. The screen does not re-render when they change: the
// panels read them through the till model's selectors, so a scan re-renders what shows the sale.
import { useEffect, useMemo } from 'react';
import { useLocalRecord } from '../../shell/app/shared/receipt';
import { tillSettings } from '../../shell/app/shared/till-settings';
import { OpenSalesStore } from '../logic/openSales';

export function useOpenSales(storeId: string | null, operatorId: string | null, matching: boolean): OpenSalesStore {
  const settings = useLocalRecord(tillSettings);
  const store = useMemo(
    () =>
      new OpenSalesStore({
        storeId,
        operatorId,
        max: settings.maxOpen,
        clearHeldAtDayEnd: settings.clearHeldAtDayEnd,
        matchTransfers: matching,
      }),
    // A new pair of store and cashier reads its own record; settings changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [storeId, operatorId],
  );
  useEffect(() => {
    store.max = settings.maxOpen;
    store.clearHeldAtDayEnd = settings.clearHeldAtDayEnd;
    store.matchTransfers = matching;
  }, [store, settings.maxOpen, settings.clearHeldAtDayEnd, matching]);
  useEffect(() => {
    if (!settings.clearHeldAtDayEnd) return;
    store.clearDayEnd();
    const t = setInterval(() => store.clearDayEnd(), 60_000);
    return () => clearInterval(t);
  }, [store, settings.clearHeldAtDayEnd]);
  return store;
}
