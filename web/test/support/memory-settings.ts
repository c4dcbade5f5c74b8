// The settings store as the cloud client sees it, kept in memory for tests.
import type { CloudSettings } from '../../data/cloud/client';
import type { Settings } from '../../data/settings/types';

export class MemorySettings implements CloudSettings {
  constructor(public record: Settings = {}) {}
  get(): Settings {
    return this.record;
  }
  async save(patch: Partial<Settings>): Promise<void> {
    const next: Settings = { ...this.record, ...patch };
    for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
    this.record = next;
  }
}
