// While the guard is up, the window's close button only asks: the program lets the window go once
// nothing (an open shift, a sale in progress) holds it and whatever must happen first has happened.
import { mayQuit } from '../../../data/catalogue/quit';
import type { NativeBridge } from '../../../data/native';
import { listen } from '../../native';

/** Lowers the guard again; `up` settles once the window holds its closes and the page hears them. */
export type WindowGuard = (() => void) & { up: Promise<void> };

/** Raises the guard; the function returned takes it down again. */
export function guardWindowClose(bridge: Pick<NativeBridge, 'closeGuardSet' | 'appExit'>, beforeExit?: () => Promise<unknown>): WindowGuard {
  let stop: (() => void) | null = null;
  let live = true;
  // The window holds every close while the guard is up and tells the page each time: a close
  // pressed again while the question is on screen belongs to the one already being answered.
  let answering = false;
  // The page listens before the window starts holding closes: a close held with nobody to hear it
  // would leave the cashier with a window that neither closes nor asks.
  const heard = listen('vorna://close-requested', async () => {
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
    (off) => {
      if (live) stop = off;
      else off();
      return live;
    },
    () => live,
  );
  // Whoever waits for the guard is never held up by a guard that could not be raised: the window
  // then closes as an unguarded one does.
  const raised = heard.then((stillWanted) => (stillWanted ? bridge.closeGuardSet(true).then(() => true) : false)).catch(() => true);
  const lower = () => {
    live = false;
    // After the raise, so a raise still on its way never lands behind the lowering; and the page
    // keeps listening until the window has stopped holding, so no close in between goes unheard.
    void raised
      .then((r) => (r ? bridge.closeGuardSet(false) : null))
      .catch(() => undefined)
      .finally(() => stop?.());
  };
  return Object.assign(lower, { up: raised.then(() => undefined) });
}

/** The person chose to stay a while before quitting (to count the drawer): the close they asked
 * for is still theirs to finish, but the program must not end by itself meanwhile. Raising the
 * guard again stands the close watchdog down. */
export function holdCloseWhileWorking(bridge: Pick<NativeBridge, 'closeGuardSet'>): void {
  void bridge.closeGuardSet(true).catch(() => undefined);
}
