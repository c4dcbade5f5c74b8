// While the guard is up, the window's close button only asks: the program lets the window go once
// nothing (an open shift, a sale in progress) holds it and whatever must happen first has happened.
import { mayQuit } from '../../../data/catalogue/quit';
import type { NativeBridge } from '../../../data/native';
import { listen } from '../../native';

/** Raises the guard; the function returned takes it down again. */
export function guardWindowClose(bridge: Pick<NativeBridge, 'closeGuardSet' | 'appExit'>, beforeExit?: () => Promise<unknown>): () => void {
  let stop: (() => void) | null = null;
  let live = true;
  // The window holds every close while the guard is up and tells the page each time: a close
  // pressed again while the question is on screen belongs to the one already being answered.
  let answering = false;
  void bridge.closeGuardSet(true).catch(() => undefined);
  void listen('vorna://close-requested', async () => {
    if (answering) return;
    answering = true;
    let quit = false;
    try {
      quit = await mayQuit();
    } finally {
      // Once the answer is "stay", the next close asks afresh, even one that comes before the
      // window has heard the answer.
      answering = quit;
    }
    if (!quit) {
      await bridge.closeGuardSet(true).catch(() => undefined);
      return;
    }
    try {
      await beforeExit?.();
      await bridge.appExit().catch(() => undefined);
    } finally {
      answering = false;
    }
  }).then(
    (off) => (live ? (stop = off) : off()),
    () => undefined,
  );
  return () => {
    live = false;
    stop?.();
    void bridge.closeGuardSet(false).catch(() => undefined);
  };
}

/** The person chose to stay a while before quitting (to count the drawer): the close they asked
 * for is still theirs to finish, but the program must not end by itself meanwhile. Raising the
 * guard again stands the close watchdog down. */
export function holdCloseWhileWorking(bridge: Pick<NativeBridge, 'closeGuardSet'>): void {
  void bridge.closeGuardSet(true).catch(() => undefined);
}
