// The shell's key-value store files: one JSON object per file name in the application's data
// folder, shared by every window.
import { getTransport } from '../../data/native/transport';

export interface StoreOptions {
  // Write the file after every change (the default); otherwise only save() writes.
  autoSave?: boolean;
  // Keys a fresh file starts with; never override saved values.
  defaults?: Record<string, unknown>;
}

function call(op: string, args: Record<string, unknown>): Promise<unknown> {
  return getTransport().invoke(`plugin:store|${op}`, args);
}

export class ShellStore {
  private constructor(readonly path: string) {}

  static async load(path: string, options: StoreOptions = {}): Promise<ShellStore> {
    await call('load', { path, autoSave: options.autoSave ?? true, defaults: options.defaults ?? null });
    return new ShellStore(path);
  }

  // undefined when the key is absent.
  async get<T>(key: string): Promise<T | undefined> {
    const r = (await call('get', { path: this.path, key })) as { exists: boolean; value: T };
    return r.exists ? r.value : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    await call('set', { path: this.path, key, value: value === undefined ? null : value });
  }
  // True when the key was there.
  async delete(key: string): Promise<boolean> {
    return (await call('delete', { path: this.path, key })) as boolean;
  }
  async has(key: string): Promise<boolean> {
    return (await call('has', { path: this.path, key })) as boolean;
  }
  async keys(): Promise<string[]> {
    return (await call('keys', { path: this.path })) as string[];
  }
  async values<T = unknown>(): Promise<T[]> {
    return (await call('values', { path: this.path })) as T[];
  }
  async entries<T = unknown>(): Promise<Array<[string, T]>> {
    return (await call('entries', { path: this.path })) as Array<[string, T]>;
  }
  async length(): Promise<number> {
    return (await call('length', { path: this.path })) as number;
  }
  async clear(): Promise<void> {
    await call('clear', { path: this.path });
  }
  // Back to the defaults given at load.
  async reset(): Promise<void> {
    await call('reset', { path: this.path });
  }
  async save(): Promise<void> {
    await call('save', { path: this.path });
  }
  // Drops unsaved changes and reads the file again.
  async reload(): Promise<void> {
    await call('reload', { path: this.path });
  }
}
