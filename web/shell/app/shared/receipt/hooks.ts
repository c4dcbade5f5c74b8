import { useSyncExternalStore } from 'react';
import type { LocalRecord } from './settings';

// The current value of a settings record, re-rendering on every change.
export function useLocalRecord<T>(record: LocalRecord<T>): T {
  return useSyncExternalStore(
    (fn) => record.subscribe(fn),
    () => record.get(),
    () => record.get(),
  );
}
