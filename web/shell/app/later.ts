// The domain code the frame runs only once a store is open and someone is in: none of it is in
// the start-up script. Each piece is fetched where it is first used, and all of them in the quiet
// moments after the store has opened (while the sign-in screen waits), so a first use seldom
// waits for its code.
import { useEffect } from 'react';
import { laterCode } from '../../data/lib';
import { fetchStoreCommands } from '../../data/store';
import { whenIdle } from './frame/preload';

export const catalogueCode = laterCode(() => import('../../data/catalogue'));
export const shiftsCode = laterCode(() => import('../../data/shifts'));
export const reportsCode = laterCode(() => import('../../data/reports'));
export const syncCode = laterCode(() => import('../../data/sync'));
export const importCode = laterCode(() => import('../../data/import'));
export const linkCode = laterCode(() => import('../../data/link'));

// What signing in needs first, then the planners the first sale runs, then what the till's shift
// rules and the frame's rarer paths use.
const IN_ORDER: ReadonlyArray<{ load(): Promise<unknown> }> = [
  catalogueCode,
  { load: fetchStoreCommands },
  shiftsCode,
  reportsCode,
  syncCode,
  importCode,
  linkCode,
];

// Fetches every piece, one per quiet moment, from when `start` turns true.
export function useFetchLaterCode(start: boolean): void {
  useEffect(() => {
    if (!start) return;
    let stopped = false;
    let cancel: () => void = () => {};
    const next = (i: number) => {
      if (stopped || i >= IN_ORDER.length) return;
      cancel = whenIdle(() => {
        // A piece that fails to arrive here is fetched again, visibly, where it is used.
        void IN_ORDER[i]
          .load()
          .catch(() => undefined)
          .then(() => next(i + 1));
      });
    };
    next(0);
    return () => {
      stopped = true;
      cancel();
    };
  }, [start]);
}
