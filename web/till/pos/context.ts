// How the till's panels reach the till: the model (read through selectors, so a scan re-renders the
// panels that show what changed and nothing else), the figures' setting, and the actions.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { figuresOf, type FigureEnv, type SaleFigures } from '../logic/figures';
import type { OpenSale } from '../logic/openSales';
import type { TillModel, TillSnapshot } from '../logic/till';
import type { TillActions } from './useTillActions';

export interface TillSetting extends FigureEnv {
  canCreateCustomer: boolean;
}

export interface TillContextValue {
  model: TillModel;
  env: TillSetting;
  actions: TillActions;
}

export const TillContext = createContext<TillContextValue | null>(null);

export function useTillContext(): TillContextValue {
  const c = useContext(TillContext);
  if (!c) throw new Error('The till panels need the till around them');
  return c;
}

// A slice of the till's state. The selector must give back what it read (or a plain value), never a
// new object, so an unchanged slice keeps its panel still.
export function useTill<T>(select: (s: TillSnapshot) => T): T {
  return useModelSlice(useTillContext().model, select);
}

export function useModelSlice<T>(model: TillModel, select: (s: TillSnapshot) => T): T {
  return useSyncExternalStore(
    (fn) => model.subscribe(fn),
    () => select(model.snapshot()),
  );
}

export function useFigures(sale: OpenSale): SaleFigures {
  return figuresOf(sale, useTillContext().env);
}
