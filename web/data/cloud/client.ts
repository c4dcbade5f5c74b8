// The shared cloud client: the request gate, the session refresh on 401, the device header, the
// connectivity probe, the offline copies of account reads and the local-first routing of
// business data.
import { connectivity, type ConnectivityMonitor } from '../native/connectivity';
import { isOfflineUnavailable, OfflineUnavailableError, StoreNotReadyError } from '../native/errors';
import { bumpQueryScope, isStoreOpening, setStoreOpening } from '../native/scope';
import { guardServices, type PermissionTest } from '../roles/guard';
import { BUILD_SETTINGS, currentApiBase } from '../settings/api';
import { settingsStore } from '../settings/settings';
import type { Settings } from '../settings/types';
import { CLOUD_REQUEST_TIMEOUT_MS } from '../waits';
import { isRequestError, isTransientFailure, RequestError } from './errors';
import {
  currentFetch,
  findHeader,
  HttpClient,
  isFullUrl,
  pageTimers,
  stripSlashes,
  type FetchInit,
  type FetchLike,
  type RequestConfig,
  type Timers,
} from './http';
import { isText as text } from '../lib/values';

// The part of the settings store the cloud client reads and writes.
export interface CloudSettings {
  get(): Settings;
  save(patch: Partial<Settings>): Promise<void>;
}

export type Monitor = Pick<ConnectivityMonitor, 'isOnline' | 'isDefinitelyOffline' | 'reportSuccess' | 'reportFailure' | 'setProbe'>;

export interface CloudDeps {
  settings: CloudSettings;
  apiBase: () => string;
  // The build's client identifier, used when the settings carry none.
  buildClientId: string;
  monitor: Monitor;
  // The fetch underneath everything; read per request so the shell can install its own late.
  fetch: () => FetchLike;
  timers: Timers;
}

type Facet = Record<string, any>;

// What a store open on this computer offers the screens (the catalogue service).
export interface LocalService {
  inventory: Facet;
  customers: Facet;
  sales: Facet;
  business?: { get(): Promise<unknown> };
  syncSoon?: () => unknown;
}

export const NOT_WITHOUT_ACCOUNT = 'This is not available without a Vorna account.';
export const NO_INTERNET = 'Network Error: no internet connection';
export const CHOOSE_BUSINESS = 'Choose a business before using custom orders.';
export const NEEDS_INTERNET_FIRST_TIME = 'This needs an internet connection the first time.';
const PROBE_TIMEOUT_MS = 6000;
const REFRESH_TIMEOUT_MS = CLOUD_REQUEST_TIMEOUT_MS;

function pathOf(url: string): string {
  if (isFullUrl(url)) return url;
  return url.startsWith('/') ? url : `/${url}`;
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Adds "X-Device-ID" to requests aimed at the API base: the device this computer is for the
// business the request names, else for the chosen business, else the offline store's device.
export function deviceIdTransport(deps: Pick<CloudDeps, 'settings' | 'apiBase' | 'fetch'>): FetchLike {
  return (url, init) => {
    const base = stripSlashes(deps.apiBase());
    const underBase = url === base || url.startsWith(`${base}/`) || url.startsWith(`${base}?`);
    let headers = init.headers;
    if (underBase && findHeader(headers, 'X-Device-ID') === undefined) {
      const s = deps.settings.get();
      const business = findHeader(headers, 'X-Business-ID') ?? s.businessId;
      const fromBusiness = business && s.deviceIds ? s.deviceIds[business] : undefined;
      const device = text(fromBusiness) ? fromBusiness : s.install?.deviceId;
      if (text(device)) headers = { ...headers, 'X-Device-ID': device };
    }
    return deps.fetch()(url, { ...init, headers });
  };
}

export class CloudClient {
  readonly http: HttpClient;
  // Every cloud request of the page goes out through this, the sync requests included.
  readonly transport: FetchLike;
  readonly deps: CloudDeps;
  private cloudAccess = true;
  private refreshing: Promise<string | null> | null = null;
  private local: LocalService | null = null;
  private localRaw: LocalService | null = null;
  private permissionTest: PermissionTest = () => true;

  constructor(deps: CloudDeps) {
    this.deps = deps;
    this.transport = deviceIdTransport(deps);
    this.http = new HttpClient({
      baseURL: () => deps.apiBase(),
      timeout: CLOUD_REQUEST_TIMEOUT_MS,
      headers: { 'Content-Type': 'application/json' },
      transport: this.transport,
      monitor: deps.monitor,
      timers: deps.timers,
    });
    this.http.interceptors.request.push((config) => this.gate(config));
    this.http.interceptors.response.push({ rejected: (e) => this.refreshOn401(e) });
  }

  get settings(): CloudSettings {
    return this.deps.settings;
  }

  get monitor(): Monitor {
    return this.deps.monitor;
  }

  clientId(): string {
    const own = this.deps.settings.get().clientId;
    return text(own) ? own : this.deps.buildClientId;
  }

  // The offline-store mode switches the cloud off for the whole page.
  setCloudAccess(enabled: boolean): void {
    this.cloudAccess = enabled;
  }

  cloudAccessEnabled(): boolean {
    return this.cloudAccess;
  }

  private gate(config: RequestConfig): RequestConfig {
    if (!this.cloudAccess) throw new RequestError(NOT_WITHOUT_ACCOUNT, 'network', config);
    if (this.deps.monitor.isDefinitelyOffline()) throw new RequestError(NO_INTERNET, 'network', config);
    const s = this.deps.settings.get();
    if (!text(s.businessId) && pathOf(config.url).startsWith('/custom-orders')) {
      throw new RequestError(CHOOSE_BUSINESS, 'bad-request', config);
    }
    const headers: Record<string, unknown> = { ...(config.headers ?? {}) };
    if (text(s.accessToken)) headers.Authorization = `Bearer ${s.accessToken}`;
    if (text(s.xApiKey)) headers['x-api-key'] = s.xApiKey;
    if (text(s.businessId)) headers['X-Business-ID'] = s.businessId;
    headers['Client-ID'] = this.clientId();
    return { ...config, headers };
  }

  private async refreshOn401(e: unknown): Promise<never | Awaited<ReturnType<HttpClient['request']>>> {
    if (isRequestError(e) && e.response?.status === 401 && e.config && !e.config.retried) {
      const token = await this.refreshSession();
      if (token) {
        return this.http.request({
          ...e.config,
          retried: true,
          headers: { ...(e.config.headers ?? {}), Authorization: `Bearer ${token}` },
        });
      }
    }
    throw e;
  }

  // One refresh at a time: every caller that arrives while one runs shares its outcome.
  refreshSession(): Promise<string | null> {
    if (!this.refreshing) {
      const run = this.doRefresh();
      this.refreshing = run;
      void run.finally(() => {
        if (this.refreshing === run) this.refreshing = null;
      });
    }
    return this.refreshing;
  }

  private async doRefresh(): Promise<string | null> {
    const settings = this.deps.settings;
    const refreshToken = settings.get().refreshToken;
    if (!text(refreshToken)) return null;
    let res: Response;
    try {
      res = await this.timed(REFRESH_TIMEOUT_MS, (signal) =>
        this.transport(`${stripSlashes(this.deps.apiBase())}/auth/refresh`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Client-ID': this.clientId() },
          body: JSON.stringify({ refresh_token: refreshToken }),
          signal,
        }),
      );
    } catch {
      this.deps.monitor.reportFailure();
      return null;
    }
    this.deps.monitor.reportSuccess();
    if (res.status < 200 || res.status > 299) {
      if (res.status === 400 || res.status === 401 || res.status === 403) {
        void settings.save({ accessToken: undefined, refreshToken: undefined });
      }
      return null;
    }
    try {
      const body = JSON.parse(await res.text()) as Record<string, unknown>;
      const access = body?.access_token;
      if (!text(access)) return null;
      // A server that keeps the refresh token as it was may leave it out of the answer.
      const next = text(body.refresh_token) ? body.refresh_token : refreshToken;
      void settings.save({ accessToken: access, refreshToken: next });
      return access;
    } catch {
      return null;
    }
  }

  private async timed<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
    const controller = new AbortController();
    const timer = this.deps.timers.setTimeout(() => controller.abort(new Error(`timeout of ${ms}ms exceeded`)), ms);
    try {
      return await work(controller.signal);
    } finally {
      this.deps.timers.clearTimeout(timer);
    }
  }

  // Any answer at all from the API base means the cloud is reachable.
  async probe(): Promise<boolean> {
    try {
      const res = await this.timed(PROBE_TIMEOUT_MS, (signal) =>
        this.transport(stripSlashes(this.deps.apiBase()), { method: 'GET', headers: {}, signal }),
      );
      void res.body?.cancel().catch(() => undefined);
      return true;
    } catch {
      return false;
    }
  }

  installProbe(): void {
    this.deps.monitor.setProbe(() => this.probe());
  }

  // ---- offline copies

  cacheKey(key: string, scoped: boolean): string {
    if (!scoped) return key;
    const business = this.deps.settings.get().businessId;
    return `${text(business) ? business : '-'}:${key}`;
  }

  private cached(key: string): { found: boolean; value: unknown } {
    const cache = this.deps.settings.get().cache;
    if (!cache || !Object.prototype.hasOwnProperty.call(cache, key) || cache[key] === undefined) {
      return { found: false, value: undefined };
    }
    return { found: true, value: cache[key] };
  }

  async cachedRead<T>(key: string, scoped: boolean, request: () => Promise<T>): Promise<T> {
    const k = this.cacheKey(key, scoped);
    const before = this.cached(k);
    if (before.found && !this.deps.monitor.isOnline()) return before.value as T;
    try {
      const value = await request();
      const cache = this.deps.settings.get().cache ?? {};
      if (!sameJson(cache[k], value)) void this.deps.settings.save({ cache: { ...cache, [k]: value } });
      return value;
    } catch (e) {
      if (!isTransientFailure(e)) throw e;
      const now = this.cached(k);
      if (now.found) return now.value as T;
      throw new OfflineUnavailableError(NEEDS_INTERNET_FIRST_TIME);
    }
  }

  // ---- local-first routing

  setPermissionTest(test: PermissionTest | null): void {
    this.permissionTest = test ?? (() => true);
  }

  registerLocalService(service: LocalService | null): void {
    if (service === this.localRaw) return;
    this.localRaw = service;
    if (service && !service.business) {
      // Read the test per call, so an operator switch applies without registering again.
      this.local = guardServices(service, (p) => this.permissionTest(p)) as LocalService;
    } else {
      this.local = service;
    }
    bumpQueryScope();
    if (service) setStoreOpening(false);
  }

  localService(): LocalService | null {
    return this.local;
  }

  async routed<T>(local: (service: LocalService) => Promise<T>, remote: () => Promise<T>, sync = false): Promise<T> {
    const service = this.local;
    if (!service) {
      if (isStoreOpening()) throw new StoreNotReadyError();
      return remote();
    }
    try {
      return await local(service);
    } catch (e) {
      if (!isOfflineUnavailable(e) || !this.deps.monitor.isOnline()) throw e;
      const result = await remote();
      if (sync) service.syncSoon?.();
      return result;
    }
  }
}

// The facet's operation of the same name; a facet without it cannot serve the call here.
export function facetCall<T>(facet: 'inventory' | 'customers' | 'sales', name: string, ...args: unknown[]) {
  return async (service: LocalService): Promise<T> => {
    const group = service[facet] as Facet | undefined;
    const fn = group?.[name];
    if (typeof fn !== 'function') throw new OfflineUnavailableError();
    return (await fn.apply(group, args)) as T;
  };
}

export function defaultCloudDeps(): CloudDeps {
  return {
    settings: settingsStore,
    apiBase: currentApiBase,
    buildClientId: BUILD_SETTINGS.clientId,
    monitor: connectivity,
    fetch: currentFetch,
    timers: pageTimers,
  };
}

// The page's one cloud client.
export const cloud = new CloudClient(defaultCloudDeps());

export function registerLocalService(service: LocalService | null): void {
  cloud.registerLocalService(service);
}

export function setPermissionTest(test: PermissionTest | null): void {
  cloud.setPermissionTest(test);
}

export function setCloudAccess(enabled: boolean): void {
  cloud.setCloudAccess(enabled);
}

export type { FetchInit, FetchLike };
