// The till tells the customer window only while it is open. Inside the program, with the desktop
// window's message handler stood in for: what the shell answers about its windows, and the
// display's hello, decide whether a state goes out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Posted = { cmd: string; args: Record<string, unknown> };
const g = globalThis as unknown as { window?: unknown; __VORNA__?: unknown };

let posted: Posted[];
let labels: string[];
let shell: { label: string; dispatch?: (m: { event: string; payload: unknown }) => void };

beforeEach(() => {
  posted = [];
  labels = ['main'];
  shell = { label: 'main' };
  g.__VORNA__ = shell;
  g.window = {
    __VORNA__: shell,
    location: { hash: '#/pos' },
    webkit: {
      messageHandlers: {
        vorna: {
          postMessage: async (m: Posted) => {
            posted.push(m);
            if (m.cmd === 'plugin:window|get_all_windows') return { ok: labels };
            if (m.cmd === 'plugin:window|available_monitors') return { ok: [{ name: 'one', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }] };
            return { ok: null };
          },
        },
      },
    },
  };
  vi.resetModules();
});

afterEach(() => {
  delete g.window;
  delete g.__VORNA__;
});

async function till() {
  const native = await import('../../shell/native');
  native.installChannel(native.desktopChannel());
  const channel = await import('./channel');
  const ready = vi.fn();
  channel.onDisplayReady(ready);
  await vi.waitFor(() => expect(shell.dispatch).toBeTypeOf('function'));
  const sent = () => posted.filter((p) => p.cmd === 'plugin:event|emit_to' && p.args.event === channel.STATE_EVENT).length;
  const state = { stage: 'items' } as never;
  return { channel, ready, sent, state };
}

describe('the customer display feed', () => {
  it('sends nothing while the window is shut, and every state once it has said hello or is found open', async () => {
    const { channel, ready, sent, state } = await till();
    // Not yet known: taken for shut.
    channel.sendDisplayState(state);
    await channel.syncDisplayWindow(false);
    channel.sendDisplayState(state);
    expect(channel.displayListening()).toBe(false);
    expect(sent()).toBe(0);

    // The display starts and says hello: it is asked for the whole state, and then told each one.
    shell.dispatch!({ event: channel.HELLO_EVENT, payload: null });
    expect(ready).toHaveBeenCalledTimes(1);
    channel.sendDisplayState(state);
    channel.sendDisplayState(state);
    await vi.waitFor(() => expect(sent()).toBe(2));

    // Closed by hand: the next look at the windows finds it gone, and nothing more is sent.
    await channel.syncDisplayWindow(false);
    channel.sendDisplayState(state);
    expect(sent()).toBe(2);

    // A window found open (the till reloaded under an open display) is asked for the whole state
    // without waiting for a hello.
    labels = ['main', 'customer'];
    await channel.syncDisplayWindow(true);
    expect(ready).toHaveBeenCalledTimes(2);
    channel.sendDisplayState(state);
    await vi.waitFor(() => expect(sent()).toBe(3));
    // A hello from a display reloaded while open asks again.
    shell.dispatch!({ event: channel.HELLO_EVENT, payload: null });
    expect(ready).toHaveBeenCalledTimes(3);

    // The program says a window closed: another one changes nothing, the customer's stops the
    // sending with no look at the windows.
    const looks = () => posted.filter((p) => p.cmd === 'plugin:window|get_all_windows').length;
    const looked = looks();
    shell.dispatch!({ event: channel.WINDOW_CLOSED_EVENT, payload: { label: 'report-1' } });
    channel.sendDisplayState(state);
    await vi.waitFor(() => expect(sent()).toBe(4));
    shell.dispatch!({ event: channel.WINDOW_CLOSED_EVENT, payload: { label: 'customer' } });
    channel.sendDisplayState(state);
    expect(channel.displayListening()).toBe(false);
    expect(sent()).toBe(4);
    expect(looks()).toBe(looked);
  });

  it('looks at the windows again when a screen is plugged in or taken away', async () => {
    const { channel } = await till();
    const want = vi.fn();
    const off = channel.onMonitorsChanged(want);
    // The subscription is live once the channel has answered.
    await new Promise((r) => setTimeout(r, 0));
    shell.dispatch!({ event: channel.MONITORS_CHANGED_EVENT, payload: null });
    await vi.waitFor(() => expect(want).toHaveBeenCalledTimes(1));
    off();
    shell.dispatch!({ event: channel.MONITORS_CHANGED_EVENT, payload: null });
    expect(want).toHaveBeenCalledTimes(1);
  });
});
