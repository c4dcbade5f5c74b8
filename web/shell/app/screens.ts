// How the areas hand their screens to the frame without the frame knowing the areas.
import type { ComponentType } from 'react';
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
