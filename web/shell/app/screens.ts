// How the areas hand their screens to the frame without the frame knowing the areas.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { RoutePath, StoreMode } from './routes';

// One path can show a different screen offline and linked ("/settings/business" is the store
// details offline and the business settings linked), each built by whichever area owns it.
export interface ModeScreens {
  offline?: ComponentType;
  linked?: ComponentType;
}

export type ScreenEntry = ComponentType | ModeScreens;

export type ScreenMap = Partial<Record<RoutePath, ScreenEntry>>;

function isModeScreens(entry: ScreenEntry): entry is ModeScreens {
  return typeof entry === 'object' && entry !== null && !('$$typeof' in entry);
}

// Joins the areas' maps. Two areas naming the same path must split it by mode; a plain
// screen given twice is a wiring mistake and the later one is refused loudly.
export function joinScreens(...maps: ScreenMap[]): ScreenMap {
  const out: ScreenMap = {};
  for (const map of maps) {
    for (const [path, entry] of Object.entries(map) as [RoutePath, ScreenEntry][]) {
      if (!entry) continue;
      const had = out[path];
      if (!had) {
        out[path] = entry;
      } else if (isModeScreens(had) && isModeScreens(entry)) {
        out[path] = { ...had, ...entry };
      } else {
        throw new Error(`Two screens for ${path}`);
      }
    }
  }
  return out;
}

// A screen whose code is fetched the first time it is drawn, or earlier through `preload`. The
// program opens on the frame and the door alone; each area's code and its heavy libraries
// (charts, barcode drawing, the camera decoder) arrive when a page first needs them.
export type LazyScreen<P extends object = object> = LazyExoticComponent<ComponentType<P>> & {
  preload(): Promise<unknown>;
};

export function lazyScreen<P extends object = object>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let pending: Promise<{ default: ComponentType<P> }> | null = null;
  const start = () =>
    (pending ??= load().then(
      (component) => ({ default: component }),
      (e: unknown) => {
        // A failed fetch may be retried by the next preload; React keeps its own verdict.
        pending = null;
        throw e;
      },
    ));
  return Object.assign(lazy(start), { preload: start });
}

function isLazyScreen(entry: unknown): entry is LazyScreen {
  return typeof entry === 'object' && entry !== null && typeof (entry as { preload?: unknown }).preload === 'function';
}

// Every lazy screen of the maps, in the order given.
export function lazyScreensOf(...maps: Array<Partial<Record<string, ScreenEntry>>>): LazyScreen[] {
  const out: LazyScreen[] = [];
  const add = (c: unknown) => {
    if (isLazyScreen(c) && !out.includes(c)) out.push(c);
  };
  for (const map of maps) {
    for (const entry of Object.values(map)) {
      if (!entry) continue;
      if (isModeScreens(entry)) {
        add(entry.offline);
        add(entry.linked);
      } else {
        add(entry);
      }
    }
  }
  return out;
}

export function screenFor(map: ScreenMap, path: RoutePath, mode: StoreMode): ComponentType | null {
  const entry = map[path];
  if (!entry) return null;
  if (isModeScreens(entry)) return entry[mode] ?? null;
  return entry;
}

// The whole-window screens the gate shows. They read what they need from the providers' hooks
// (useStore, useAuth, useSync, useOperator), so only the first download takes a property.
export interface DoorScreens {
  // First run, no mode chosen yet: offline store or Vorna account.
  start: ComponentType;
  // Offline store not set up yet.
  setup: ComponentType;
  // The offline store did not open (useStore().problem is set).
  problem: ComponentType;
  // Offline store open, nobody signed in.
  signIn: ComponentType;
  // Drawn over the shell while the offline store is locked (useStore().locked).
  offlineLock: ComponentType;
  // Linked computer (or cloud chosen at start) with nobody signed in to the cloud.
  cloudSignIn: ComponentType;
  // Signed in to the cloud, account still needs onboarding.
  onboarding: ComponentType;
  // A linked computer filling its local copy. `onDone` is given only when the download has just
  // finished and the screen should play its finish before handing over.
  firstDownload: ComponentType<{ onDone?: () => void }>;
}
