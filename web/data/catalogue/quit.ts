// Who may stop the application from quitting, and who listens for the window's close. The shift
// screens ask "end your shift first?"; the store provider's close listener and the shift provider's
// both consult the same answer, and only one of them may listen at a time.

export type QuitAsker = () => boolean | Promise<boolean>;

let asker: QuitAsker | null = null;
let pending: Promise<boolean> | null = null;
let externalCloseHandler = false;

export function setQuitAsker(fn: QuitAsker | null | undefined): void {
  asker = typeof fn === 'function' ? fn : null;
}

// A close pressed twice while the question is on screen must not ask twice, so callers share it.
export function mayQuit(): Promise<boolean> {
  if (pending) return pending;
  const ask = asker;
  if (!ask) return Promise.resolve(true);
  const answer = (async () => {
    try {
      return Boolean(await ask());
    } catch {
      // A broken question must never trap the cashier in the application.
      return true;
    }
  })();
  const shared = answer.finally(() => {
    if (pending === shared) pending = null;
  });
  pending = shared;
  return shared;
}

export function setExternalCloseHandler(installed: boolean): void {
  externalCloseHandler = installed === true;
}

export function hasExternalCloseHandler(): boolean {
  return externalCloseHandler;
}
