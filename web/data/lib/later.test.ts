import { describe, expect, it, vi } from 'vitest';
import { laterCode } from './later';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('code fetched later', () => {
  it('fetches once however many callers wait, and keeps what arrived', async () => {
    const fetch = vi.fn(async () => ({ name: 'reports' }));
    const code = laterCode(fetch);
    expect(code.loaded()).toBeNull();
    const [a, b] = await Promise.all([code.load(), code.load()]);
    expect(a).toBe(b);
    expect(code.loaded()).toBe(a);
    await code.load();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('tries a failed fetch again on the next call instead of keeping the failure', async () => {
    const fetch = vi.fn().mockRejectedValueOnce(new Error('file missing')).mockResolvedValue({ name: 'sync' });
    const code = laterCode(fetch);
    await expect(code.load()).rejects.toThrow('file missing');
    expect(code.loaded()).toBeNull();
    await expect(code.load()).resolves.toEqual({ name: 'sync' });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('runs a waiting use at once when the code is here, on arrival otherwise, and never once called off', async () => {
    let arrive!: (m: { n: number }) => void;
    const code = laterCode(() => new Promise<{ n: number }>((r) => (arrive = r)));
    const kept = vi.fn();
    const calledOff = vi.fn();
    code.whenLoaded(kept);
    code.whenLoaded(calledOff)();
    expect(kept).not.toHaveBeenCalled();
    arrive({ n: 1 });
    await tick();
    expect(kept).toHaveBeenCalledWith({ n: 1 });
    expect(calledOff).not.toHaveBeenCalled();

    const now = vi.fn();
    code.whenLoaded(now);
    expect(now).toHaveBeenCalledWith({ n: 1 });
  });

  it('reports a failed fetch to a waiting use unless it was called off', async () => {
    const code = laterCode(() => Promise.reject(new Error('offline')));
    const failed = vi.fn();
    const gone = vi.fn();
    code.whenLoaded(() => undefined, failed);
    code.whenLoaded(() => undefined, gone)();
    await tick();
    expect(failed).toHaveBeenCalledWith(expect.objectContaining({ message: 'offline' }));
    expect(gone).not.toHaveBeenCalled();
  });
});
