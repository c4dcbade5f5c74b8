// Decides whether the cloud is reachable: the operating system's network flag, and whether a
// recent cloud request failed. While the cloud is suspected down it is probed every intervalMs.
import { CLOUD_PROBE_INTERVAL_MS } from '../waits';

export type ProbeFn = () => Promise<boolean>;
export type ConnectivityListener = (online: boolean) => void;
export type AddWindowListener = (type: 'online' | 'offline', fn: () => void) => () => void;

export interface ConnectivityTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface ConnectivityOptions {
  probe?: ProbeFn;
  navigatorOnline?: () => boolean;
  intervalMs?: number;
  addWindowListener?: AddWindowListener;
  timers?: ConnectivityTimers;
}

function defaultNavigatorOnline(): boolean {
  const nav = (globalThis as { navigator?: { onLine?: boolean } }).navigator;
  if (!nav) return true;
  return nav.onLine !== false;
}

const defaultAddWindowListener: AddWindowListener = (type, fn) => {
  const target = (globalThis as { window?: EventTarget }).window;
  if (!target || typeof target.addEventListener !== 'function') return () => undefined;
  target.addEventListener(type, fn);
  return () => target.removeEventListener(type, fn);
};

const defaultTimers: ConnectivityTimers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export class ConnectivityMonitor {
  probeFn: ProbeFn;
  navigatorOnline: () => boolean;
  intervalMs: number;
  suspected = false;
  probing = false;
  timer: unknown = null;
  lastEmitted: boolean | null = null;
  readonly listeners = new Set<ConnectivityListener>();
  unlisten: Array<() => void> = [];
  private readonly addWindowListener: AddWindowListener;
  private readonly timers: ConnectivityTimers;

  constructor(options: ConnectivityOptions = {}) {
    this.probeFn = options.probe ?? (async () => true);
    this.navigatorOnline = options.navigatorOnline ?? defaultNavigatorOnline;
    this.intervalMs = options.intervalMs ?? CLOUD_PROBE_INTERVAL_MS;
    this.addWindowListener = options.addWindowListener ?? defaultAddWindowListener;
    this.timers = options.timers ?? defaultTimers;
  }

  isOnline(): boolean {
    return this.navigatorOnline() && !this.suspected;
  }

  isDefinitelyOffline(): boolean {
    return !this.navigatorOnline();
  }

  start(): void {
    if (this.unlisten.length > 0) return;
    this.unlisten = [
      this.addWindowListener('online', () => {
        void this.probeNow();
      }),
      this.addWindowListener('offline', () => this.reportFailure()),
    ];
    this.lastEmitted = this.isOnline();
  }

  stop(): void {
    for (const remove of this.unlisten) remove();
    this.unlisten = [];
    this.stopProbing();
  }

  subscribe(listener: ConnectivityListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  reportSuccess(): void {
    if (this.suspected) {
      this.suspected = false;
      this.stopProbing();
    }
    this.emitIfChanged();
  }

  reportFailure(): void {
    if (!this.suspected) {
      this.suspected = true;
      this.startProbing();
    }
    this.emitIfChanged();
  }

  async probeNow(): Promise<boolean> {
    if (this.probing) return this.isOnline();
    this.probing = true;
    try {
      const ok = await this.probeFn();
      if (ok) this.reportSuccess();
      else this.reportFailure();
      return ok && this.navigatorOnline();
    } catch {
      this.reportFailure();
      return false;
    } finally {
      this.probing = false;
    }
  }

  setProbe(fn: ProbeFn): void {
    this.probeFn = fn;
  }

  private startProbing(): void {
    if (this.timer !== null) return;
    this.timer = this.timers.setInterval(() => {
      if (this.navigatorOnline()) void this.probeNow();
    }, this.intervalMs);
  }

  private stopProbing(): void {
    if (this.timer === null) return;
    this.timers.clearInterval(this.timer);
    this.timer = null;
  }

  private emitIfChanged(): void {
    const online = this.isOnline();
    if (online === this.lastEmitted) return;
    this.lastEmitted = online;
    for (const listener of [...this.listeners]) listener(online);
  }
}

// The page's one monitor. The cloud client installs the real probe and reports to it.
export const connectivity = new ConnectivityMonitor();
