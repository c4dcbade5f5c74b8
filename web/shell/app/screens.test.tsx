// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { joinScreens, lazyScreen, lazyScreensOf, screenFor } from './screens';

const Page = ({ text = 'page' }: { text?: string }) => <p>{text}</p>;

describe('lazy screens', () => {
  it('fetch their code once, whether preloaded first or drawn first', async () => {
    const load = vi.fn(async () => Page);
    const Lazy = lazyScreen(load);
    await Lazy.preload();
    await Lazy.preload();
    render(
      <Suspense fallback={<p>loading</p>}>
        <Lazy />
      </Suspense>,
    );
    expect(await screen.findByText('page')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('draw the fallback until the code arrives, then the screen with its properties', async () => {
    let arrive: (c: typeof Page) => void = () => {};
    const Lazy = lazyScreen<{ text?: string }>(() => new Promise((r) => (arrive = r)));
    render(
      <Suspense fallback={<p>loading</p>}>
        <Lazy text="Till" />
      </Suspense>,
    );
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => arrive(Page));
    expect(screen.getByText('Till')).toBeTruthy();
  });

  it('may be fetched again after a failed fetch', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValueOnce(Page);
    const Lazy = lazyScreen(load);
    await expect(Lazy.preload()).rejects.toThrow('offline');
    await expect(Lazy.preload()).resolves.toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('join like plain screens: split by mode, refused when two areas give one path', () => {
    const offline = lazyScreen(async () => Page);
    const linked = lazyScreen(async () => Page);
    const till = lazyScreen(async () => Page);
    const joined = joinScreens({ '/pos': till, '/settings/business': { offline } }, { '/settings/business': { linked } });
    expect(screenFor(joined, '/pos', 'offline')).toBe(till);
    expect(screenFor(joined, '/settings/business', 'offline')).toBe(offline);
    expect(screenFor(joined, '/settings/business', 'linked')).toBe(linked);
    expect(() => joinScreens({ '/pos': till }, { '/pos': lazyScreen(async () => Page) })).toThrow('Two screens for /pos');
    // Every lazy screen once, mode-split ones included; plain screens have nothing to fetch.
    expect(lazyScreensOf(joined, { '/sales': Page, '/shifts': till })).toEqual([till, offline, linked]);
  });
});
