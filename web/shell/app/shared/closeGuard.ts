// While the guard is up, the window's close button only asks: the program lets the window go once
// nothing (an open shift, a sale in progress) holds it and whatever must happen first has happened.
import { mayQuit } from '../../../data/catalogue/quit';
import type { NativeBridge } from '../../../data/native';
import { listen } from '../../native';

/** Raises the guard; the function returned takes it down again. */
export function guardWindowClose(bridge: Pick<NativeBridge, 'closeGuardSet' | 'appExit'>, beforeExit?: () => Promise<unknown>): () => void {
  let stop: (() => void) | null = null;
  let live = true;
  void bridge.closeGuardSet(true).catch(() => undefined);
  void listen('vorna://close-requested', async () => {
    if (!(await mayQuit())) {
      await bridge.closeGuardSet(true).catch(() => undefined);
      return;
    }
    await beforeExit?.();
    await bridge.appExit().catch(() => undefined);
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
