// The road between the till and the customer display: shell events to the window labelled
// "customer" inside the desktop program, a broadcast channel between tabs in a plain browser.
// Every failure is swallowed: a missing display simply receives nothing.
import { isInsideShell } from '../../data/native';
import {
  availableMonitors,
  closeWindow,
  createWindow,
  currentMonitor,
  currentWindowLabel,
  emitTo,
  listen,
  showWindow,
  windowLabels,
} from '../../shell/native';
import type { CustomerDisplayState } from './state';

export const STATE_EVENT = 'vorna:customer-display';
export const HELLO_EVENT = 'vorna:customer-display-hello';
export const CHANNEL = 'vorna-customer-display';
export const DISPLAY_LABEL = 'customer';
export const DISPLAY_TITLE = 'Customer display';
// What the program tells every window about the others: one closed ({label}), the screens changed.
export const WINDOW_CLOSED_EVENT = 'vorna://window-closed';
export const MONITORS_CHANGED_EVENT = 'vorna://monitors-changed';

export function isCustomerDisplay(): boolean {
  if (typeof window === 'undefined') return false;
  if (window.location.hash.startsWith('#/customer-display')) return true;
  return isInsideShell() && currentWindowLabel() === DISPLAY_LABEL;
}

let bc: BroadcastChannel | null = null;
function channel(): BroadcastChannel | null {
  if (typeof BroadcastChannel === 'undefined') return null;
  bc ??= new BroadcastChannel(CHANNEL);
  return bc;
}

// Whether the customer window is there to be told. Inside the program nothing is sent to a shut
// one: a message per scan would cost the till a host call for nobody. Shut until the display says
// hello or a look at the windows finds it, and again once the program says it closed; whoever
// feeds it is told when it turns up (onDisplayReady) and sends the whole state then, so nothing is
// lost while it was taken for shut.
let displayThere = false;
const readyListeners = new Set<() => void>();

function noteDisplay(there: boolean): void {
  if (there === displayThere) return;
  displayThere = there;
  if (there) for (const fn of [...readyListeners]) fn();
}

// A plain browser's broadcast costs nothing, so tabs are always told.
export function displayListening(): boolean {
  return !isInsideShell() || displayThere;
}

export function sendDisplayState(state: CustomerDisplayState): void {
  try {
    if (isInsideShell()) {
      if (!displayThere) return;
      emitTo(DISPLAY_LABEL, STATE_EVENT, state).catch(() => undefined);
    } else {
      channel()?.postMessage({ type: STATE_EVENT, state });
    }
  } catch {
    // see above
  }
}

function subscribe(event: string, fn: (state: unknown) => void): () => void {
  if (isInsideShell()) {
    let off: (() => void) | null = null;
    let gone = false;
    listen<unknown>(event, (m) => fn(m.payload))
      .then((u) => {
        if (gone) u();
        else off = u;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }
  const c = channel();
  if (!c) return () => undefined;
  const handler = (e: MessageEvent) => {
    const d = e.data as { type?: unknown; state?: unknown } | null;
    if (d && d.type === event) fn(d.state);
  };
  c.addEventListener('message', handler);
  return () => c.removeEventListener('message', handler);
}

// Calls fn whenever the display wants the whole state: it said hello (it has just started), or it
// was found open after being taken for shut.
export function onDisplayReady(fn: () => void): () => void {
  readyListeners.add(fn);
  const off = subscribe(HELLO_EVENT, () => {
    if (displayThere || !isInsideShell()) fn();
    else noteDisplay(true);
  });
  // The program says when a window closes, so the till need not keep looking.
  const offClosed = isInsideShell()
    ? subscribe(WINDOW_CLOSED_EVENT, (p) => {
        if ((p as { label?: unknown } | null)?.label === DISPLAY_LABEL) noteDisplay(false);
      })
    : () => undefined;
  return () => {
    readyListeners.delete(fn);
    off();
    offClosed();
  };
}

// Calls fn whenever a screen is plugged in or taken away (inside the program only).
export function onMonitorsChanged(fn: () => void): () => void {
  return isInsideShell() ? subscribe(MONITORS_CHANGED_EVENT, () => fn()) : () => undefined;
}

// The display subscribes first and then says hello, so the till's answer cannot be missed.
export function onDisplayState(fn: (s: CustomerDisplayState) => void): () => void {
  if (isInsideShell()) {
    let off: (() => void) | null = null;
    let gone = false;
    listen<CustomerDisplayState>(STATE_EVENT, (m) => fn(m.payload as CustomerDisplayState))
      .then((u) => {
        if (gone) return u();
        off = u;
        emitTo('main', HELLO_EVENT).catch(() => undefined);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }
  const off = subscribe(STATE_EVENT, (s) => fn(s as CustomerDisplayState));
  try {
    channel()?.postMessage({ type: HELLO_EVENT });
  } catch {
    // nobody listening
  }
  return off;
}

// Window control, serialised so an open and a close never overlap.
let chain: Promise<unknown> = Promise.resolve();
function queue<T>(work: () => Promise<T>): Promise<T | undefined> {
  const next = chain.then(work).catch(() => undefined);
  chain = next;
  return next;
}

let popup: Window | null = null;

export async function isDisplayWindowOpen(): Promise<boolean> {
  if (!isInsideShell()) return !!popup && !popup.closed;
  try {
    return (await windowLabels()).includes(DISPLAY_LABEL);
  } catch {
    return false;
  }
}

async function openNow(): Promise<void> {
  if (!isInsideShell()) {
    if (popup && !popup.closed) return;
    const url = `${window.location.pathname}${window.location.search}#/customer-display`;
    popup = window.open(url, DISPLAY_LABEL, 'width=1024,height=600');
    window.focus();
    return;
  }
  if ((await windowLabels()).includes(DISPLAY_LABEL)) {
    await showWindow(DISPLAY_LABEL);
    return;
  }
  const [monitors, here] = await Promise.all([availableMonitors(), currentMonitor().catch(() => null)]);
  const other = monitors.find(
    (m) => !here || m.position.x !== here.position.x || m.position.y !== here.position.y,
  );
  const base = { label: DISPLAY_LABEL, url: 'index.html', title: DISPLAY_TITLE, focus: false };
  if (monitors.length > 1 && other) {
    const f = other.scaleFactor || 1;
    await createWindow({
      ...base,
      x: Math.round(other.position.x / f),
      y: Math.round(other.position.y / f),
      width: Math.round(other.size.width / f),
      height: Math.round(other.size.height / f),
      fullscreen: true,
      decorations: false,
    });
  } else {
    await createWindow({ ...base, width: 1024, height: 600, center: true });
  }
}

async function closeNow(): Promise<void> {
  if (!isInsideShell()) {
    popup?.close();
    popup = null;
    return;
  }
  if ((await windowLabels()).includes(DISPLAY_LABEL)) await closeWindow(DISPLAY_LABEL);
}

export function openDisplayWindow(): Promise<void> {
  return queue(openNow).then(() => undefined);
}

export function closeDisplayWindow(): Promise<void> {
  return queue(closeNow).then(() => undefined);
}

export function syncDisplayWindow(wanted: boolean): Promise<void> {
  if (!isInsideShell()) return Promise.resolve();
  return queue(async () => {
    const [monitors, open] = await Promise.all([availableMonitors(), windowLabels().then((l) => l.includes(DISPLAY_LABEL))]);
    // A window being closed here still counts until the next look finds it gone.
    noteDisplay(open);
    if (wanted && monitors.length >= 2) {
      if (!open) await openNow();
    } else if (open) {
      await closeNow();
    }
  }).then(() => undefined);
}
