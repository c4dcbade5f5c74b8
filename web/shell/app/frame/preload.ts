// Fetches the screens' code in the quiet moments after the frame is up, one at a time, so the
// first visit to a page does not wait for its code and opening the program does not pay for it.
import { useEffect } from 'react';
import { lazyScreensOf, type ScreenMap } from '../screens';

const START_AFTER_MS = 1500;

export function whenIdle(fn: () => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(fn, { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }
  const id = window.setTimeout(fn, 50);
  return () => window.clearTimeout(id);
}

// The browser flows open a few hundred pages, each in a fresh profile with nothing compiled or
// cached, and most visit two or three screens: fetching and running every other screen behind
// each of them cost the suite more than most flows do. A page of the test bundle may turn it off.
function preloadTurnedOff(): boolean {
  return __VORNA_TEST_BUILD__ && !!(window as { __vornaNoPreload?: boolean }).__vornaNoPreload;
}

export function usePreloadScreens(screens: ScreenMap): void {
  useEffect(() => {
    if (preloadTurnedOff()) return;
    const list = lazyScreensOf(screens);
    let cancel: () => void = () => {};
    let stopped = false;
    const next = (i: number) => {
      if (stopped || i >= list.length) return;
      cancel = whenIdle(() => {
        // A screen that fails to load here fails again, visibly, when it is opened.
        void list[i]
          .preload()
          .catch(() => undefined)
          .then(() => next(i + 1));
      });
    };
    const timer = window.setTimeout(() => next(0), START_AFTER_MS);
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      cancel();
    };
  }, [screens]);
}
