// The shell's key-value files and the page's local storage, kept in memory for tests.
import type { LocalStorageLike, OpenKeyValueFile } from '../../data/settings/kv';

// Files kept in memory, shared by name like the real plugin; `fail` makes every call reject,
// standing in for a shell whose store cannot be read or written.
export class MemoryKeyValueFiles {
  readonly files = new Map<string, Map<string, unknown>>();
  fail: string | null = null;
  saves = 0;

  readonly open: OpenKeyValueFile = async (name) => {
    this.check();
    let data = this.files.get(name);
    if (!data) {
      data = new Map();
      this.files.set(name, data);
    }
    const file = data;
    return {
      get: async (key) => {
        this.check();
        return file.has(key) ? structuredClone(file.get(key)) : undefined;
      },
      set: async (key, value) => {
        this.check();
        file.set(key, structuredClone(value));
      },
      save: async () => {
        this.check();
        this.saves += 1;
      },
    };
  };

  private check(): void {
    if (this.fail) throw this.fail;
  }
}

export class MemoryLocalStorage implements LocalStorageLike {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}
