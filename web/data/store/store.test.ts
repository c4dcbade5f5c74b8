import { describe, expect, it } from 'vitest';
import { MemoryKeyValueFiles } from '../../test/support/memory-kv';
import { SettingsStore } from '../settings/settings';
import { installMode, updateInstall } from './install';
import { recoveryCheckDue, recoveryIssuedLabel } from './recovery';
import { validateBackupChoice, validateOwner, validateStoreProfile } from './validate';
import { asCloudBusiness, asCloudUser } from './adapters';

const DAY = 86_400_000;
const ISSUED = Date.parse('2026-03-09T12:00:00Z');
const at = (days: number) => new Date(ISSUED + days * DAY).toISOString();

describe('set-up validation', () => {
  it.each([
    ['0801 234 5678', null],
    ['+234 (801) 234-5678', null],
    ['08012345678', null],
    ['12345', 'Enter a valid phone number, for example 08012345678.'],
    ['0801-abc-5678', 'Enter a valid phone number, for example 08012345678.'],
    ['  ', 'Enter a phone number for the store, for example 08012345678.'],
  ])('phone %j', (phone, message) => {
    const r = validateStoreProfile({ name: 'Shop', phone });
    expect(r.ok ? null : r.errors.phone).toBe(message);
  });

  it('checks the name and, for the cloud, the email and address', () => {
    expect(validateStoreProfile({ name: ' A ', phone: '08012345678' })).toEqual({ ok: false, errors: { name: 'Enter the name of your store.' } });
    expect(validateStoreProfile({ name: 'x'.repeat(121), phone: '08012345678' })).toMatchObject({ errors: { name: 'The store name is too long.' } });
    // Characters, not UTF-16 units: one emoji is one character.
    expect(validateStoreProfile({ name: '🛒', phone: '08012345678' })).toMatchObject({ errors: { name: 'Enter the name of your store.' } });
    expect(validateStoreProfile({ name: '🛒'.repeat(100), phone: '08012345678' }).ok).toBe(true);
    const online = validateStoreProfile({ name: 'Shop', phone: '08012345678', email: 'no at sign' }, { online: true });
    expect(online.ok ? {} : Object.keys(online.errors)).toEqual(['email', 'address']);
    expect(validateStoreProfile({ name: ' Shop ', phone: '08012345678', address: ' Road ', email: 'x' })).toEqual({
      ok: true,
      value: { name: 'Shop', address: 'Road', phone: '08012345678', currency: 'NGN' },
    });
  });

  it('checks the owner against the user name and name rules', () => {
    expect(validateOwner({ name: 'A', username: 'a b', password: 'short', confirm: 'other' })).toEqual({
      name: 'Enter your name.',
      username: 'Use only letters, numbers and . _ - @ in the username.',
      password: 'Use at least 8 characters.',
      confirm: 'The two passwords do not match.',
    });
    expect(validateOwner({ name: 'Ada', username: 'ada', password: 'my-ada-pass', confirm: 'my-ada-pass' })).toEqual({
      password: 'The password should not contain the username.',
    });
    expect(validateOwner({ name: 'Ada', username: 'ada', password: 'Mango-tree-7', confirm: 'Mango-tree-7' })).toEqual({});
  });

  it('puts a backup password problem on the field the user can fix', () => {
    expect(validateBackupChoice({ folder: '', password: 'short', confirm: 'short' })).toEqual({
      folder: 'Choose a folder or a USB drive where backups will be kept.',
      password: 'Use at least 8 characters for the backup password.',
    });
    expect(validateBackupChoice({ folder: '/b', password: 'long-enough', confirm: 'long-enougH' })).toEqual({
      confirm: 'The two backup passwords do not match.',
    });
  });
});

describe('recovery reminders', () => {
  const install = { recoveryBlob: 'blob', recoveryIssuedAt: at(0), createdAt: at(-100) };

  it.each([
    ['29 days after issue', install, at(29), false],
    ['30 days after issue', install, at(30), true],
    ['checked later 6 days ago', { ...install, recoveryCheckLaterAt: at(24) }, at(30), false],
    ['checked later 7 days ago', { ...install, recoveryCheckLaterAt: at(23) }, at(30), true],
    ['proved 10 days ago', { ...install, recoveryCheckedAt: at(40) }, at(50), false],
    ['no blob', { ...install, recoveryBlob: undefined }, at(300), false],
    ['no readable time', { recoveryBlob: 'b', createdAt: 'never' }, at(300), false],
  ])('%s', (_n, record, now, due) => {
    expect(recoveryCheckDue(record, Date.parse(now))).toBe(due);
  });

  it('labels the issue date by hand', () => {
    expect(recoveryIssuedLabel(install)).toBe('9 Mar 2026');
    expect(recoveryIssuedLabel({ createdAt: '2025-09-15T12:00:00Z' })).toBe('15 Sep 2025');
    expect(recoveryIssuedLabel({})).toBeNull();
  });
});

describe('install record', () => {
  it('merges a patch, drops undefined keys, and starts offline when there is none', async () => {
    const settings = new SettingsStore({ openFile: new MemoryKeyValueFiles().open, localStorage: null, secrets: null, insideShell: false });
    expect(await updateInstall(settings, { storeId: 'abc' })).toEqual({ mode: 'offline', storeId: 'abc' });
    expect(await updateInstall(settings, { wizard: { storeId: 'abc' }, dbName: 'x.db' })).toEqual({
      mode: 'offline', storeId: 'abc', wizard: { storeId: 'abc' }, dbName: 'x.db',
    });
    expect(await updateInstall(settings, { wizard: undefined })).toEqual({ mode: 'offline', storeId: 'abc', dbName: 'x.db' });
    expect(settings.get().install).toEqual({ mode: 'offline', storeId: 'abc', dbName: 'x.db' });
  });

  it.each([
    [{ install: { mode: 'offline' } }, 'offline'],
    [{ install: { mode: 'offline' }, accessToken: 't' }, 'offline'],
    [{ install: { mode: 'linked' } }, 'linked'],
    [{ refreshToken: 'r' }, 'linked'],
    [{}, 'start-screen'],
  ])('mode of %j is %s', (settings, mode) => {
    expect(installMode(settings)).toBe(mode);
  });

  it('shapes local records like the cloud ones', () => {
    const user = {
      id: 'u1', name: 'Ada', username: 'ada', role: 'manager' as const, passwordHash: 'h', active: true,
      createdAt: at(0), failedCount: 0, lockedUntil: null,
    };
    expect(asCloudUser(user)).toMatchObject({ id: 'u1', email: 'ada', is_active: true, status: 'active', role: { role_id: 'manager' } });
    expect(asCloudUser(user).role.permissions.length).toBeGreaterThan(0);
    const profile = { name: 'Shop', address: 'Road', phone: '080', currency: 'NGN', taxId: 'T1' };
    expect(asCloudBusiness('s1', profile, at(0))).toMatchObject({
      id: 's1', phone_no: '080', supported_currencies: ['NGN'], collects_vat: false, tax_id: 'T1', email: '',
    });
  });
});
