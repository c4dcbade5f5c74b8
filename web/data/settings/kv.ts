import type { InvokeFn } from '../native/invoke';

// The shell's key-value store file as the settings need it. The desktop shell binds this to its
// store plugin; tests use an in-memory one or the command host's plugin through `invoke`.
export interface KeyValueFile {
  // undefined when the key is absent.
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export type OpenKeyValueFile = (name: string, options: { autoSave: boolean }) => Promise<KeyValueFile>;

// The two calls the settings make on the page's local storage.
export interface LocalStorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The store plugin reached through the command channel ("plugin:store|<op>").
export function commandKeyValueFiles(invoke: InvokeFn): OpenKeyValueFile {
  return async (name, { autoSave }) => {
    await invoke('plugin:store|load', { path: name, autoSave });
    return {
      async get(key) {
        const answer = (await invoke('plugin:store|get', { path: name, key })) as {
          exists?: boolean;
          value?: unknown;
        } | null;
        return answer && answer.exists ? answer.value : undefined;
      },
      async set(key, value) {
        await invoke('plugin:store|set', { path: name, key, value });
      },
      async save() {
        await invoke('plugin:store|save', { path: name });
      },
    };
  };
}
