// Backup, loss and recovery of an offline store on real files: a backup made mid-day, a restore
// that brings back exactly what the backup held, a lost keychain entry put back with the recovery
// code, and a backup folder shared with another shop.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { BackupRunner } from '../../data/backup/runner';
import { backupSecretName, backupWarning } from '../../data/backup/policy';
import { BackupScheduler, schedulerStateOf } from '../../data/backup/scheduler';
import { DbDriver } from '../../data/native/driver';
import { openShift } from '../../data/shifts/shifts';
import { RestoreError, StoreKeyMissingError } from '../../data/store/errors';
import { openOfflineStore, type OpenStore } from '../../data/store/open';
import { checkRecoveryCode } from '../../data/store/recovery';
import { UsersRepo } from '../../data/store/repos';
import { RESTORE_NOT_OFFLINE, RESTORE_WRONG_PASSWORD, restoreFromBackup } from '../../data/store/restore';
import { testKey, useHost } from '../support/host';
import {
  BACKUP_PASSWORD,
  CASHIER,
  OWNER,
  accountsOf,
  configureShiftsOnFirstUse,
  newComputer,
  rejection,
  runWizard,
  signInAs,
  type Computer,
} from './shop';

const host = useHost();
const folder = mkdtempSync(path.join(tmpdir(), 'vorna-integ-backups-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const MINUTE = 60_000;

async function sell(store: OpenStore, pc: Computer, itemId: string, quantity: number) {
  pc.clock.advance(MINUTE);
  const { guarded } = await signInAs(store, pc, OWNER);
  return guarded.sales.create({ items: [{ item_id: itemId, quantity }], payment: { method: 'cash', amount: 1_000_000 } });
}

async function saleRefs(store: OpenStore): Promise<string[]> {
  const rows = await store.driver.all<{ ref: string }>(
    "SELECT json_extract(data, '$.local_ref') AS ref FROM docs WHERE collection = 'sales' ORDER BY ref",
  );
  return rows.map((r) => r.ref);
}

async function stock(store: OpenStore, id: string): Promise<number> {
  return Number((await store.engine.getDoc('inventory_items', id))?.quantity_in_stock);
}

const open = (pc: Computer) => openOfflineStore(pc.env, pc.env.settings.get().install);

describe('backup, loss and recovery', () => {
  it('restores what the backup held, and the recovery code puts a lost key back', async () => {
    const pc = newComputer();
    const { store, recoveryCode } = await runWizard(pc, 'Mama Ngozi Provisions', folder);
    const install = pc.env.settings.get().install!;
    expect(install.backup).toMatchObject({ folder, rememberPassphrase: true });

    const { guarded } = await signInAs(store, pc, OWNER);
    await configureShiftsOnFirstUse(store);
    await openShift(store.engine, { openingCash: 0 });
    const cat = await guarded.inventory.createCategory({ name: 'Provisions' });
    const rice = await guarded.inventory.create({ name: 'Rice 5kg', price: 9000, quantity_in_stock: 10, category_id: cat.id });
    const early = [await sell(store, pc, rice.id, 1), await sell(store, pc, rice.id, 2)];

    // The wizard's password was remembered, so the runner needs none.
    const runner = new BackupRunner(pc.env.settings, pc.env.bridge, pc.clock);
    expect(await runner.savedPassphrase()).toBe(BACKUP_PASSWORD);
    pc.clock.advance(MINUTE);
    const made = await runner.run('manual');
    if (!made.ok) throw new Error(made.error);
    expect(pc.env.settings.get().install).toMatchObject({
      lastBackup: { ok: true, path: made.path },
      lastSuccessfulBackupAt: new Date(pc.clock.now()).toISOString(),
    });

    // The daily scheduler, fed from the install record as the store provider feeds it.
    const scheduler = new BackupScheduler({
      state: () => schedulerStateOf(pc.env.settings.get().install),
      run: async () => {
        const r = await runner.run('auto');
        if (!r.ok) throw new Error(r.error);
      },
      now: () => pc.clock.now(),
    });
    expect(await scheduler.tick()).toBe(false);
    pc.clock.advance(24 * 60 * MINUTE);
    expect(await scheduler.tick()).toBe(true);
    // Forgetting the password stops unattended backups; a manual one without it fails and says so.
    await runner.rememberPassphrase(null);
    expect(await pc.env.bridge.secretGet(backupSecretName(install.storeId!))).toBeNull();
    pc.clock.advance(24 * 60 * MINUTE);
    expect(await scheduler.tick()).toBe(false);
    expect(await runner.run('manual')).toEqual({ ok: false, error: 'Enter the backup password.' });
    const failed = pc.env.settings.get().install!;
    expect(
      backupWarning({
        lastSuccessAt: failed.lastSuccessfulBackupAt,
        createdAt: failed.createdAt,
        lastFailure: failed.lastBackup?.ok === false ? failed.lastBackup : null,
        now: pc.clock.now(),
      }),
    ).toMatchObject({ level: 'urgent', failed: true });
    await runner.rememberPassphrase(BACKUP_PASSWORD);

    // Later in the day: another sale and a new member of staff, neither in the backup.
    const late = await sell(store, pc, rice.id, 4);
    await accountsOf(store, pc).createUser({ ...CASHIER, role: 'cashier' });
    const refsBefore = await saleRefs(store);
    expect(refsBefore).toEqual([early[0].reference, early[1].reference, late.reference].sort());
    await pc.env.bridge.dbClose();

    // A wrong backup password changes nothing.
    const wrong = await rejection(restoreFromBackup(pc.env, made.path, 'not-the-password'));
    expect(wrong).toBeInstanceOf(RestoreError);
    expect([wrong.message, (wrong as RestoreError).kind]).toEqual([RESTORE_WRONG_PASSWORD, 'passphrase']);
    let reopened = await open(pc);
    expect(await saleRefs(reopened)).toEqual(refsBefore);
    await pc.env.bridge.dbClose();

    // The real restore: the later sale, its stock and the new cashier are gone; the rest is there.
    const restored = await restoreFromBackup(pc.env, made.path, BACKUP_PASSWORD);
    expect(restored).toMatchObject({ storeId: install.storeId, dbName: install.dbName, secretName: install.secretName });
    reopened = await open(pc);
    expect(reopened.identity).toEqual(store.identity);
    expect(await saleRefs(reopened)).toEqual([early[0].reference, early[1].reference].sort());
    expect(await stock(reopened, rice.id)).toBe(7);
    expect((await new UsersRepo(reopened.driver).list()).map((u) => u.username)).toEqual([OWNER.username]);
    expect(readdirSync(host().dataDir).filter((f) => f.includes('.replaced') || f.startsWith('restoring-'))).toEqual([]);

    // The day goes on over the restored store, and its backups keep running unattended.
    const after = await sell(reopened, pc, rice.id, 1);
    expect(await stock(reopened, rice.id)).toBe(6);
    expect(after.total).toBe(9000);
    const again = await new BackupRunner(pc.env.settings, pc.env.bridge, pc.clock).run('auto');
    expect(again.ok).toBe(true);

    // The keychain entry is lost: the store cannot open until the recovery code puts the key back.
    await pc.env.bridge.dbClose();
    await pc.env.bridge.secretDelete(install.secretName!);
    expect(await rejection(open(pc))).toBeInstanceOf(StoreKeyMissingError);
    await expect(checkRecoveryCode(pc.env, 'AAAA-BBBB-CCCC-DDDD-EEEE-FFFF', pc.env.settings.get().install)).rejects.toBeTruthy();
    const { key, matchesKeychain } = await checkRecoveryCode(pc.env, recoveryCode, pc.env.settings.get().install);
    expect(matchesKeychain).toBe(false);
    await pc.env.bridge.secretSet(install.secretName!, key);
    reopened = await open(pc);
    expect(await saleRefs(reopened)).toEqual([early[0].reference, early[1].reference, after.reference].sort());
    expect((await checkRecoveryCode(pc.env, recoveryCode, pc.env.settings.get().install)).matchesKeychain).toBe(true);
    await pc.env.bridge.dbClose();
  });

  it('prunes only its own shop from a shared folder and refuses a backup that holds no store', async () => {
    const shared = mkdtempSync(path.join(folder, 'shared-'));
    const listOf = async () => (await newComputer().env.bridge.backupList(shared)).map((e) => e.path);
    const shopOf = async (pc: Computer, name: string) => {
      const { store } = await runWizard(pc, name, shared);
      const runner = new BackupRunner(pc.env.settings, pc.env.bridge, pc.clock);
      return { store, runner };
    };

    // Another shop's backup lands in the folder first.
    const other = newComputer();
    const b = await shopOf(other, 'Bode Electronics');
    const theirs = await b.runner.run('auto');
    if (!theirs.ok) throw new Error(theirs.error);
    await other.env.bridge.dbClose();

    const pc = newComputer();
    const a = await shopOf(pc, 'Amaka Fabrics');
    await a.runner.saveSettings({ keep: 1 });
    const ours: string[] = [];
    for (let i = 0; i < 3; i++) {
      pc.clock.advance(60 * MINUTE);
      const r = await a.runner.run('auto');
      if (!r.ok) throw new Error(r.error);
      expect(r.cleanupWarning).toBeUndefined();
      ours.push(r.path);
    }
    expect((await listOf()).sort()).toEqual([theirs.path, ours[2]].sort());

    // A backup of a database that is no offline store is refused and the shop keeps its own.
    await pc.env.bridge.dbOpen('plain.db', testKey('b'));
    await new DbDriver().run('CREATE TABLE notes (t TEXT)');
    await pc.env.bridge.dbClose();
    const plain = await pc.env.bridge.backupCreate({
      dir: folder, passphrase: BACKUP_PASSWORD, name: 'plain.db', key: testKey('b'), storeName: 'Not a shop',
    });
    const refused = await rejection(restoreFromBackup(pc.env, plain.path, BACKUP_PASSWORD));
    expect([refused.message, (refused as RestoreError).kind]).toEqual([RESTORE_NOT_OFFLINE, 'not-a-store']);
    const still = await open(pc);
    expect(still.identity.profile.name).toBe('Amaka Fabrics');
    expect(await pc.env.bridge.secretGet(backupSecretName(still.identity.storeId))).toBe(BACKUP_PASSWORD);
    await pc.env.bridge.dbClose();
  });
});
