// A link to the cloud cut short by a kill -9 of the program at each of its stages, then the
// program started again over the same store file: the wizard offers to carry the link on, and
// carrying it on finishes the one link the cloud began, with every command applied once.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { seedOwner } from '../../test/cloud/fixtures';
import { openEngineAt } from '../../test/support/engine';
import { startHost, type Host } from '../../test/support/host';
import { writeShopHistory } from '../../test/support/shop-history';
import type { FetchLike } from '../cloud/http';
import { setTransport } from '../native/transport';
import { secureRandom, systemClock } from '../schema/ids';
import { pendingCount } from '../sync/engine-ops';
import { linkToResume, linkWasStarted, registerAndLink } from './link';

const plainFetch: FetchLike = (url, init) => globalThis.fetch(url, init as RequestInit);

describe('a link killed part way', () => {
  let cloud: Cloud;
  let host: Host | null = null;
  const roots: string[] = [];

  beforeAll(async () => {
    cloud = await startCloud();
  });
  afterAll(async () => {
    setTransport(null);
    await host?.close();
    await cloud?.close();
    for (const r of roots) rmSync(r, { recursive: true, force: true });
  });

  async function start(root: string) {
    host = await startHost({ root });
    setTransport(host.transport);
  }

  it.each([
    ['the cloud began the link', '/sync/v2/link/begin', 1],
    ['the first commands reached the cloud', '/sync/v2/commands', 1],
    ['the cloud was told the link is complete', '/sync/v2/link/complete', 1],
  ] as const)('after %s, is offered again and carried on to its end', async (_label, killPath, nth) => {
    const root = mkdtempSync(path.join(tmpdir(), 'vorna-link-crash-'));
    roots.push(root);
    await start(root);
    const owner = seedOwner(cloud, `crash-${roots.length}@shop.test`, `Crash Stores ${roots.length}`);
    const deviceId = `dev-crash-${roots.length}-${Date.now()}`;
    const open = () => openEngineAt('shop.db', { clock: systemClock, random: secureRandom, deviceId });
    let engine = await open();
    engine.setOperator({ id: 'u1', name: 'Ada', role: 'owner' });
    await writeShopHistory(engine, { products: 20, customers: 5, sales: 300 });
    const total = await pendingCount(engine);

    // The program dies as soon as the chosen answer has come back from the cloud.
    let seen = 0;
    const dying: FetchLike = async (url, init) => {
      const answer = await plainFetch(url, init);
      if (new URL(url).pathname.endsWith(killPath) && ++seen === nth) await host!.kill();
      return answer;
    };
    const cloudArgs = { apiBase: cloud.apiBase, clientId: 'TESTCLIENT000001', userToken: owner.accessToken, businessId: owner.businessId };
    await expect(registerAndLink({ ...cloudArgs, engine, registered: false, fetch: dying })).rejects.toBeTruthy();

    await start(root);
    engine = await open();
    expect(await linkWasStarted(engine)).toBe(true);
    expect(await linkToResume({ ...cloudArgs, fetch: plainFetch }, engine)).toBe(true);
    const result = await registerAndLink({ ...cloudArgs, engine, registered: true, fetch: plainFetch });
    expect(result).toMatchObject({ resumed: true, pending: 0 });
    expect(await linkWasStarted(engine)).toBe(false);

    const b = cloud.state.business(owner.businessId);
    expect(b.links).toHaveLength(1);
    expect(b.currentLink()).toMatchObject({ status: 'completed', device_id: deviceId });
    expect(b.commands.size).toBe(total);
  }, 60_000);
});
