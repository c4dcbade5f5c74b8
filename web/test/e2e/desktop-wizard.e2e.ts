// The set-up wizard in the real desktop window, from an empty data folder and a keychain that has
// never seen this store: four steps and the finish, ending signed in, with the store file
// encrypted on disk and one backup in the chosen folder.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { hostPath } from '../shell/serve';
import { backupsIn, groupsOf } from './door/helpers';
import { screensDir } from './support';
import { button, desktopReady, field, forgetKeychain, startDesktop, type Desktop } from './support/desktop';

// The test build that answers the folder dialog from its own queue.
const ready = desktopReady('probe_dialog_push');

const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth'];

function keychainGet(name: string): string | null {
  const out = spawnSync(hostPath(), [], {
    input: `${JSON.stringify({ id: 1, cmd: 'secret_get', args: { name } })}\n`,
    encoding: 'utf8',
    timeout: 15_000,
  });
  const answer = JSON.parse(out.stdout.trim().split('\n')[0]) as { ok?: string | null; error?: string };
  if (answer.error) throw new Error(answer.error);
  return answer.ok ?? null;
}

describe.skipIf(!ready)('the set-up wizard in the real desktop window', () => {
  let root: string;
  let desktop: Desktop;
  const backupDir = () => path.join(root, 'usb');

  beforeAll(async () => {
    forgetKeychain(['session-access-token', 'session-refresh-token']);
    root = mkdtempSync(path.join(tmpdir(), 'vorna-desktop-wizard-'));
    mkdirSync(path.join(root, 'home'), { recursive: true });
    mkdirSync(path.join(root, 'data'), { recursive: true });
    mkdirSync(backupDir(), { recursive: true });
    desktop = await startDesktop({ root });
  }, 60_000);

  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') await desktop?.keepFailure(ctx.task.name);
  });

  afterAll(async () => {
    await desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('sets up a new store and lands signed in', async () => {
    const d = desktop.driver;
    await d.find(`//*[normalize-space(.)='How do you want to run vorna?']`);
    await d.click(`//button[contains(normalize-space(.), 'Work offline on this computer')]`);
    await d.click(`//button[contains(normalize-space(.), 'Set up a new store')]`);

    await d.find(`//*[normalize-space(.)='Step 1 of 4']`);
    await d.type(field('Store name'), 'Mama Put Stores');
    await d.type(field('Phone number'), '0803 555 0101');
    await d.click(button('Continue'));

    await d.find(`//*[normalize-space(.)='Step 2 of 4']`);
    await d.type(field('Your name'), 'Ada Obi');
    await d.type(field('Sign-in name'), 'ada.obi');
    await d.type(field('Password'), 'Owner-pass-1');
    await d.type(field('Type the password again'), 'Owner-pass-1');
    await d.click(button('Continue'));

    await d.find(`//*[normalize-space(.)='Step 3 of 4']`);
    const code = await d.text(`//*[@data-testid='recovery-code']`);
    const groups = groupsOf(code);
    await d.click(`//*[normalize-space(.)='I have saved my recovery code somewhere safe.']`);
    const asked = await d.text(`//*[starts-with(normalize-space(.), 'To be sure, type the')]`);
    const m = /type the (\w+) and (\w+) groups/.exec(asked);
    expect(m).not.toBeNull();
    const [a, b] = [ORDINALS.indexOf(m![1]), ORDINALS.indexOf(m![2])];
    await d.type(`(//input[contains(@placeholder, ' group')])[1]`, groups[a]);
    await d.type(`(//input[contains(@placeholder, ' group')])[2]`, groups[b]);
    await d.click(button('Continue'));

    // The folder dialog is the toolkit's own; the test build answers it from its queue.
    await d.find(`//*[normalize-space(.)='Step 4 of 4']`);
    await d.invoke('probe_dialog_push', { path: backupDir() });
    await d.click(button('Choose folder'));
    await d.find(`//*[normalize-space(.)='${backupDir()}' or contains(normalize-space(.), '${backupDir()}')]`);
    await d.type(field('Backup password'), 'Backup-pass-99');
    await d.type(field('Type the backup password again'), 'Backup-pass-99');
    await d.click(button('Save and continue'));

    await d.find(`//nav[@aria-label='Main']`, 90_000);
    await d.find(`//h1[starts-with(normalize-space(.), 'Good ')]`);
    await d.find(`//*[normalize-space(.)='Nothing needs you right now.']`);
    // The backup just made counts: no reminder to make a first one.
    for (const reminder of ['No backup yet', 'Set up a backup.']) {
      await d.gone(`//*[normalize-space(.)='${reminder}']`, 1000);
    }
    await d.screenshot(path.join(screensDir, 'desktop-wizard-signed-in.png'));

    const dataDir = path.join(root, 'data', 'com.vorna.desktop', 'vorna');
    const settings = JSON.parse(readFileSync(path.join(dataDir, 'vorna-desktop-store.json'), 'utf8')) as {
      settings: { install?: { storeId?: string; wizard?: unknown } };
    };
    const storeId = settings.settings.install?.storeId ?? '';
    expect(storeId).toMatch(/^[0-9a-f]{16}$/);
    expect(settings.settings.install?.wizard).toBeUndefined();
    const storeFile = path.join(dataDir, `offline-${storeId}.db`);
    expect(existsSync(storeFile)).toBe(true);
    expect(readFileSync(storeFile).subarray(0, 16).toString('latin1')).not.toBe('SQLite format 3\0');
    expect(keychainGet(`db-offline-${storeId}`)).toMatch(/^[0-9a-f]{64}$/i);
    expect(keychainGet(`backup-passphrase-${storeId}`)).toBe('Backup-pass-99');
    expect(backupsIn(backupDir())).toHaveLength(1);
  }, 180_000);
});
