// The page's end of the shell channel: how a command reaches native code and how native events
// reach the page. Two shells speak it: the desktop window (WebKit script messages, events handed
// to window.__VORNA__.dispatch) and the command host's browser harness (HTTP POST and a
// Server-Sent Events stream on the page's own origin).
import type { Transport } from '../../data/native/transport';

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellChannel {
  kind: 'desktop' | 'harness';
  // The label of the window this page lives in.
  label: string;
  transport: Transport;
  // Starts handing native events to `deliver`; resolves once the subscription is live, so an
  // event sent after that is not missed.
  connect(deliver: (message: EventMessage) => void): Promise<void>;
  disconnect(): void;
}

// What the desktop shell's document-start script leaves on the window.
export interface ShellGlobal {
  label?: string;
  harness?: boolean;
  dispatch?: (message: EventMessage) => void;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

type ShellWindow = {
  __VORNA__?: ShellGlobal;
  webkit?: { messageHandlers?: { vorna?: ScriptMessageHandler } };
  location?: { search: string; origin: string };
};

function shellWindow(): ShellWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as ShellWindow);
}

export function hasDesktopShell(): boolean {
  return typeof shellWindow()?.webkit?.messageHandlers?.vorna?.postMessage === 'function';
}

function settle(reply: unknown): unknown {
  let r = reply;
  if (typeof r === 'string') {
    try {
      r = JSON.parse(r);
    } catch {
      return r;
    }
  }
  if (r && typeof r === 'object') {
    if ('error' in r) throw (r as { error: unknown }).error;
    if ('ok' in r) return (r as { ok: unknown }).ok;
  }
  return r ?? null;
}

export function desktopChannel(): ShellChannel {
  const w = shellWindow();
  const handler = w?.webkit?.messageHandlers?.vorna;
  if (!w || !handler) throw new Error('The desktop shell is not present');
  const global = (w.__VORNA__ ??= {});
  return {
    kind: 'desktop',
    label: global.label || 'main',
    transport: {
      async invoke(cmd, args) {
        let reply: unknown;
        try {
          reply = await handler.postMessage({ cmd, args: args ?? {} });
        } catch (e) {
          // A reply refused on the native side arrives as an error whose message is the text.
          throw e instanceof Error ? e.message : e;
        }
        return settle(reply);
      },
    },
    async connect(deliver) {
      global.dispatch = (message) => deliver(message);
    },
    disconnect() {
      delete global.dispatch;
    },
  };
}

export interface HarnessOptions {
  // Origin of the harness, e.g. "http://127.0.0.1:41234"; the page's own origin when missing.
  base?: string;
  // Window label; from the page's "?window=" query, else "main".
  label?: string;
  // Outside a browser nothing names the origin of a request: say it explicitly.
  sendOrigin?: boolean;
}

export function harnessLabelFromLocation(): string {
  const search = shellWindow()?.location?.search ?? '';
  const label = new URLSearchParams(search).get('window');
  return label || 'main';
}

interface SocketCalls {
  // The call's answer ({ok} or {error}) over the open socket; null while it is not open (the
  // call then goes as a request of its own).
  send(message: { cmd: string; args: unknown; window: string }): Promise<unknown> | null;
}

// In a browser, a call over a request of its own costs the browser's whole request machinery
// (several milliseconds in Chromium, even on loopback); a socket the page keeps open carries each
// call as one message. Calls go as requests until the socket is open, so the page's first calls
// never wait for it, and again after it closes, until it has been opened anew.
declare const __VORNA_TEST_BUILD__: boolean | undefined;

// The till's bench has a page of the test bundle send its calls as requests for a while, to set
// the socket against them in one run.
function socketTurnedOff(): boolean {
  return typeof __VORNA_TEST_BUILD__ === 'boolean' && __VORNA_TEST_BUILD__ && !!(window as { __vornaNoSocket?: boolean }).__vornaNoSocket;
}

function browserSocket(base: string, label: string): SocketCalls | null {
  if (typeof window === 'undefined' || typeof WebSocket !== 'function' || !/^https?:/.test(base)) return null;
  const url = `${base.replace(/^http/, 'ws')}/__vorna/socket?window=${encodeURIComponent(label)}`;
  let socket: WebSocket | null = null;
  let open = false;
  let triedAt = -Infinity;
  let nextId = 1;
  const waiting = new Map<number, { resolve(reply: unknown): void; reject(reason: unknown): void }>();

  function connect() {
    // A host that refuses sockets is asked again only now and then.
    if (socket || performance.now() - triedAt < 1000) return;
    triedAt = performance.now();
    const s = new WebSocket(url);
    socket = s;
    s.onopen = () => {
      open = socket === s;
    };
    s.onmessage = (e) => {
      let reply: { id?: unknown } | null = null;
      try {
        reply = JSON.parse(String(e.data)) as { id?: unknown };
      } catch {
        return;
      }
      const call = typeof reply?.id === 'number' ? waiting.get(reply.id) : undefined;
      if (!call) return;
      waiting.delete(reply.id as number);
      call.resolve(reply);
    };
    s.onclose = () => {
      if (socket !== s) return;
      socket = null;
      open = false;
      // Whatever was sent may or may not have been done, as with a request whose answer was lost.
      const lost = [...waiting.values()];
      waiting.clear();
      for (const call of lost) call.reject('The command channel is unreachable: the connection closed');
    };
  }

  return {
    send(message) {
      if (socketTurnedOff()) return null;
      if (!open || !socket || socket.readyState !== WebSocket.OPEN) {
        connect();
        return null;
      }
      const id = nextId++;
      const s = socket;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        s.send(JSON.stringify({ id, ...message }));
      });
    },
  };
}

export function harnessChannel(options: HarnessOptions = {}): ShellChannel {
  const base = (options.base ?? shellWindow()?.location?.origin ?? '').replace(/\/+$/, '');
  const label = options.label ?? harnessLabelFromLocation();
  const headers: Record<string, string> = options.sendOrigin ? { Origin: base } : {};
  let stop: AbortController | null = null;

  async function openStream(deliver: (m: EventMessage) => void, ctrl: AbortController): Promise<void> {
    // Posted, because a browser names the origin of a post and not of a read from its own site:
    // the host lists no window for a stream whose origin it cannot see.
    const res = await fetch(`${base}/__vorna/events?window=${encodeURIComponent(label)}`, {
      method: 'POST',
      headers,
      signal: ctrl.signal,
      cache: 'no-store',
    });
    if (!res.ok || !res.body) throw new Error(`Event stream refused (${res.status})`);
    const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
    void (async () => {
      let buffer = '';
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          let end: number;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const frame = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const data = frame
              .split('\n')
              .filter((l) => l.startsWith('data:'))
              .map((l) => l.slice(5).replace(/^ /, ''))
              .join('\n');
            if (!data) continue;
            try {
              deliver(JSON.parse(data) as EventMessage);
            } catch {
              // A listener's failure is its own; the stream goes on.
            }
          }
        }
      } catch {
        // Ended below.
      }
      // The host went away or the connection dropped: try again while the page still listens.
      if (stop === ctrl && !ctrl.signal.aborted) {
        setTimeout(() => {
          if (stop === ctrl && !ctrl.signal.aborted) openStream(deliver, ctrl).catch(() => undefined);
        }, 1000);
      }
    })();
  }

  const calls = options.sendOrigin ? null : browserSocket(base, label);
  return {
    kind: 'harness',
    label,
    transport: {
      async invoke(cmd, args) {
        const message = { cmd, args: args ?? {}, window: label };
        // A read apart is a long period's, answered with up to megabytes: it goes as a request of
        // its own, whose answer the browser hands over whole. On the socket it would hold up every
        // call behind it while the page takes in one frame of that size.
        const long = cmd === 'db_read' && args?.apart === true;
        const sent = long ? null : calls?.send(message);
        if (sent) return settle(await sent);
        let res: Response;
        try {
          res = await fetch(`${base}/__vorna/invoke`, {
            method: 'POST',
            headers: { ...headers, 'Content-Type': 'application/json' },
            body: JSON.stringify(message),
          });
        } catch (e) {
          throw `The command channel is unreachable: ${e instanceof Error ? e.message : String(e)}`;
        }
        const reply = (await res.json().catch(() => null)) as { ok?: unknown; error?: unknown } | null;
        if (!reply) throw `The command channel answered ${res.status}`;
        return settle(reply);
      },
    },
    async connect(deliver) {
      stop?.abort();
      const ctrl = new AbortController();
      stop = ctrl;
      await openStream(deliver, ctrl);
    },
    disconnect() {
      stop?.abort();
      stop = null;
    },
  };
}
