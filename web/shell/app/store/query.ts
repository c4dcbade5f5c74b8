// The one query cache of the page and the rules every screen's reads follow.
import { hashKey, QueryClient, type QueryKey } from '@tanstack/react-query';
import { isOfflineUnavailable, isStoreNotReady, isTransientFailure } from '../../../data/cloud';
import { queryScopeKey } from '../../../data/native';

export const STORE_WAIT_TRIES = 40;
export const STORE_WAIT_MS = 500;
export const OTHER_TRIES = 3;

// Whether a read that failed this way should be tried again (`failures` counts the tries made).
export function shouldRetry(failures: number, error: unknown): boolean {
  if (isStoreNotReady(error)) return failures < STORE_WAIT_TRIES;
  if (isOfflineUnavailable(error) || isTransientFailure(error)) return false;
  return failures < OTHER_TRIES;
}

export function retryDelay(attempt: number, error: unknown): number {
  if (isStoreNotReady(error)) return STORE_WAIT_MS;
  return Math.min(300 * 2 ** attempt, 2000);
}

// Another person's or business's answers must never be served from the cache, so the scope of
// the moment goes in front of every key.
export function scopedHash(key: QueryKey): string {
  return hashKey([queryScopeKey(), ...key]);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: (failures, error) => shouldRetry(failures, error),
        retryDelay,
        refetchOnWindowFocus: false,
        staleTime: 5000,
        networkMode: 'always',
        queryKeyHashFn: scopedHash,
      },
      mutations: { networkMode: 'always' },
    },
  });
}
