// The program's start inside the shell in one native call: the settings file, the session's
// keychain entries and, when the settings name a finished offline store, that store opened with
// its key and read far enough for the sign-in screen.
import type { StoreOpenAnswer, StoreOpenResult } from '../native/bridge';
import { SESSION_SECRETS, SETTINGS_FILE, SETTINGS_KEY, type SettingsStore, type StartRead } from '../settings/settings';
import type { InstallRecord, Settings } from '../settings/types';
import type { StoreEnv } from './env';
import { openedAtStart, storeOpenRecipe, type OpenStore } from './open';
import { RESTORE_JOURNAL } from './restore-journal';

export interface StartedStore {
  // The file and keychain entry the start opened, and what came of it.
  path: string;
  secret: string;
  open: Promise<OpenStore>;
}

export interface Start {
  settings: Promise<Settings>;
  // Resolves with the store the start opened, or null when it opened none.
  store: Promise<StartedStore | null>;
  // Settles once the start has answered in full: the settings read, and the store it opened
  // (if any) open or failed. Never rejects.
  done: Promise<void>;
  // The store the start opened, once it is open. A page first drawn after `done` shows the
  // sign-in screen straight away rather than a loading screen and then the sign-in screen.
  opened?: { path: string; secret: string; store: OpenStore };
}

const starts = new WeakMap<SettingsStore, Start>();

function settingsRead(answer: StoreOpenAnswer): StartRead {
  return {
    file: answer.settings ?? { error: 'The settings were not read.' },
    session: answer.secrets
      ? 'values' in answer.secrets
        ? { values: answer.secrets.values }
        : { error: answer.secrets.error }
      : undefined,
  };
}

// Made once per settings store: the settings' start-up load is this call's answer from then on.
export function startWithStore(env: StoreEnv, settings: SettingsStore): Start {
  const known = starts.get(settings);
  if (known) return known;
  const answer = env.bridge.storeOpen({
    settings: { path: SETTINGS_FILE, key: SETTINGS_KEY },
    secrets: SESSION_SECRETS,
    store: {
      from: {
        path: '/install/dbName',
        secret: '/install/secretName',
        when: { '/install/mode': 'offline', '/install/setupComplete': true },
        // A restore the last run left half done is settled before any store is opened.
        absent: [`/${RESTORE_JOURNAL}`],
      },
      ...storeOpenRecipe(),
    },
  });
  const loaded = settings.loadFrom(answer.then(settingsRead));
  const store = answer.then(
    async (a): Promise<StartedStore | null> => {
      const result: StoreOpenResult | null = a.store;
      if (!result) return null;
      const install = (await loaded).install as InstallRecord | undefined;
      const open = openedAtStart(env, result, install);
      // Whoever takes the store hears of a failure; until then it is not an unhandled one.
      open.catch(() => undefined);
      return { path: result.path, secret: result.secret, open };
    },
    () => null,
  );
  const start: Start = { settings: loaded, store, done: Promise.resolve() };
  start.done = Promise.all([loaded, store])
    .then(async ([, started]) => {
      if (started) start.opened = { path: started.path, secret: started.secret, store: await started.open };
    })
    .catch(() => undefined);
  starts.set(settings, start);
  return start;
}
