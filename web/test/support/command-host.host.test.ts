import { describe, expect, it } from 'vitest';
import { getTransport } from '../../data/native/transport';
import { startHost, useHost } from './host';

describe('command host harness', () => {
  const host = useHost();

  it('installs a transport bound to a private data directory', async () => {
    const info = (await getTransport().invoke('app_info', {})) as { dataDir: string };
    expect(info.dataDir).toBe(host().dataDir);
    expect(host().dataDir.startsWith(host().root)).toBe(true);
  });

  it('rejects with the message string itself', async () => {
    await expect(host().invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('answers concurrent calls by id', async () => {
    const answers = await Promise.all([1, 2, 3].map(() => host().invoke('app_info')));
    expect(answers).toHaveLength(3);
  });

  it('fails pending work once closed, and a second host over the same root sees the same folder', async () => {
    const first = await startHost({ keep: true });
    await first.close();
    await expect(first.invoke('app_info')).rejects.toThrow('not running');
    const second = await startHost({ root: first.root });
    try {
      expect(((await second.invoke('app_info')) as { dataDir: string }).dataDir).toBe(first.dataDir);
    } finally {
      await second.close();
      const { rmSync } = await import('node:fs');
      rmSync(first.root, { recursive: true, force: true });
    }
  });
});
