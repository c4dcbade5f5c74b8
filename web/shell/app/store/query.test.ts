import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OfflineUnavailableError, RequestError, StoreNotReadyError } from '../../../data/cloud';
import { setQueryScope } from '../../../data/native';
import { createQueryClient, retryDelay, scopedHash, shouldRetry } from './query';

describe('retries', () => {
  it.each([
    ['store still opening', new StoreNotReadyError(), 39, true],
    ['store still opening, 40 tries made', new StoreNotReadyError(), 40, false],
    ['offline-unavailable', new OfflineUnavailableError('x'), 0, false],
    ['no connection', new RequestError('Network Error', 'network'), 0, false],
    ['server error', new RequestError('bad', 'bad-response', undefined, { status: 502 } as never), 0, false],
    ['a refusal', new RequestError('no', 'bad-response', undefined, { status: 400 } as never), 2, true],
    ['a refusal, 3 tries made', new RequestError('no', 'bad-response', undefined, { status: 400 } as never), 3, false],
    ['anything else', new Error('x'), 2, true],
  ])('%s', (_name, error, failures, again) => {
    expect(shouldRetry(failures as number, error)).toBe(again);
  });

  it('waits 500 ms for the store and 300, 600, 1200, 2000 ms otherwise', () => {
    expect(retryDelay(7, new StoreNotReadyError())).toBe(500);
    expect([0, 1, 2, 3].map((n) => retryDelay(n, new Error('x')))).toEqual([300, 600, 1200, 2000]);
  });
});

describe('query scope', () => {
  afterEach(() => vi.useRealTimers());

  it('never serves one person the answer cached for another', () => {
    setQueryScope({ userId: 'a', businessId: 's' });
    const first = scopedHash(['sales']);
    setQueryScope({ userId: 'b', businessId: 's' });
    expect(scopedHash(['sales'])).not.toBe(first);
  });

  it('a read that fails while the store opens succeeds once it is open', async () => {
    vi.useFakeTimers();
    const client: QueryClient = createQueryClient();
    let calls = 0;
    const observer = new QueryObserver(client, {
      queryKey: ['opening'],
      queryFn: async () => {
        calls += 1;
        if (calls < 10) throw new StoreNotReadyError();
        return 'rows';
      },
    });
    const seen = new Promise<string>((resolve) =>
      observer.subscribe((r) => {
        if (r.status === 'success') resolve(r.data as string);
      }),
    );
    await vi.advanceTimersByTimeAsync(10 * 500);
    await expect(seen).resolves.toBe('rows');
    expect(calls).toBe(10);
  });
});
