// The window's close guard as the page raises and lowers it: the window may hold a close only while
// the page hears it, and whoever waits for the guard learns when the window holds closes.
import { afterEach, describe, expect, it } from 'vitest';
import { setQuitAsker } from '../../../data/catalogue/quit';
import type { EventMessage, ShellChannel } from '../../native';
import { useEventChannel } from '../../native/events';
import { guardWindowClose } from './closeGuard';

interface Pending {
  enabled: boolean;
  answer: () => void;
}

// The window's side: each call waits until the test answers it, and a close is sent only to
// listeners the page has connected.
function fakeWindow() {
  const log: string[] = [];
  const calls: Pending[] = [];
  let deliver: ((m: EventMessage) => void) | null = null;
  const channel: ShellChannel = {
    kind: 'desktop',
    label: 'main',
    transport: { invoke: async () => null },
    async connect(d) {
      deliver = d;
    },
    disconnect() {
      deliver = null;
    },
  };
  useEventChannel(channel);
  const bridge = {
    closeGuardSet: (enabled: boolean) =>
      new Promise<null>((resolve) => {
        log.push(`guard ${enabled}`);
        calls.push({ enabled, answer: () => resolve(null) });
      }),
    appExit: async () => {
      log.push('exit');
      return null;
    },
  };
  return {
    log,
    bridge,
    answerAll: async () => {
      while (calls.length) calls.shift()!.answer();
      await settle();
    },
    close: async () => {
      deliver?.({ event: 'vorna://close-requested', payload: null });
      await settle();
    },
  };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  setQuitAsker(null);
  useEventChannel(null);
});

describe('the window close guard', () => {
  it('is reported up only once the window holds closes, and a close held then reaches the question', async () => {
    const w = fakeWindow();
    let asked = 0;
    setQuitAsker(() => {
      asked += 1;
      return false;
    });
    const guard = guardWindowClose(w.bridge);
    let up = false;
    void guard.up.then(() => (up = true));
    await settle();
    expect(w.log).toEqual(['guard true']);
    expect(up).toBe(false);

    await w.answerAll();
    expect(up).toBe(true);
    await w.close();
    expect(asked).toBe(1);
    // "Stay": the guard is raised again for the next close.
    expect(w.log).toEqual(['guard true', 'guard true']);
  });

  it('lowers only after a raise still on its way, and hears a close held until the window has let go', async () => {
    const w = fakeWindow();
    setQuitAsker(() => true);
    const guard = guardWindowClose(w.bridge);
    await settle();
    guard();
    await settle();
    // The raise has not been answered: a lowering sent now could land before it.
    expect(w.log).toEqual(['guard true']);

    await w.answerAll();
    expect(w.log).toEqual(['guard true', 'guard false']);
    // Held by the window before the lowering landed: the page still answers it.
    await w.close();
    expect(w.log).toEqual(['guard true', 'guard false', 'exit']);

    await w.answerAll();
    await w.close();
    expect(w.log.filter((l) => l === 'exit')).toHaveLength(1);
  });

  it('never raises a guard lowered before the page could listen', async () => {
    const w = fakeWindow();
    const guard = guardWindowClose(w.bridge);
    guard();
    await w.answerAll();
    await guard.up;
    expect(w.log).toEqual([]);
  });
});
