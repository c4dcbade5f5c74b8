import { describe, expect, it } from 'vitest';
import { contactWays, joinerAfter, supportDetailGroups, supportDetailsText, type SupportDetails } from './details';
import { businessFailure, newPasswordProblem, tokenFromPasted } from '../cloud/rules';
import { fileSizeText, defaultExportDays, restoreConfirmed } from '../pages/format';

const offline: SupportDetails = {
  mode: 'offline',
  app: null,
  online: true,
  storeName: 'Ade Stores',
  storeId: 'abcdef0123456789',
  deviceId: 'dev-1',
  operator: { name: 'Ade', role: 'Owner' },
  sync: null,
  lastBackupAt: null,
};

const sentence = (c: Parameters<typeof contactWays>[0]) => {
  const ways = contactWays(c);
  return ways.map((w, i) => `${w.verb} ${w.shown}${joinerAfter(i, ways.length)}`).join('');
};

describe('details for support', () => {
  it('fills missing values with a dash and ends an offline store with its last backup', () => {
    const text = supportDetailsText(supportDetailGroups(offline, (t) => t), new Date('2026-11-25T10:00:00Z'));
    expect(text).toBe(
      [
        'Vorna desktop, details for support (2026-11-25T10:00:00.000Z)',
        '',
        'This app',
        'Version: \u2013',
        'Computer: \u2013',
        'Internet: Connected',
        '',
        'Your store',
        'Kind: Offline store, on this computer only',
        'Name: Ade Stores',
        'Store ID: abcdef0123456789',
        'This computer: dev-1',
        'Signed in: Ade (Owner)',
        '',
        'Backups',
        'Last good backup: Never',
      ].join('\n'),
    );
  });

  it('shows the sync group of a linked store with no retry scheduled', () => {
    const groups = supportDetailGroups(
      {
        ...offline,
        mode: 'linked',
        app: { version: '1.2.0', buildDate: '2026-11-01', platform: 'LINUX' },
        sync: { state: 'idle', pending: 2, attention: 0, lastSyncAt: null, nextTryAt: null, lastError: null, cursor: null },
      },
      (t) => t,
    );
    expect(groups.map((g) => g.title)).toEqual(['This app', 'Your store', 'Sending to Vorna']);
    expect(groups[0].rows).toContainEqual({ label: 'Computer', value: 'Linux' });
    expect(groups[2].rows).toContainEqual({ label: 'Next try', value: '\u2013' });
    expect(groups[2].rows).toContainEqual({ label: 'Last sent', value: 'Never' });
  });

  it('joins the ways to reach support', () => {
    expect(sentence({ email: 'help@vorna.app' })).toBe('Write to help@vorna.app.');
    expect(sentence({ email: 'help@vorna.app', phone: '+2348031234567', whatsApp: '+2348039999999' })).toBe(
      'Write to help@vorna.app, call +234 803 123 4567, or send a WhatsApp to +234 803 999 9999.',
    );
  });
});

describe('small rules at the door', () => {
  it.each([
    ['abcdefgh', 'Use letters and numbers.'],
    ['ab12cd', 'Use at least 8 characters.'],
    ['abcd1234', null],
  ])('new password %s', (pw, want) => expect(newPasswordProblem(pw)).toBe(want));

  it.each([
    ['https://vorna.app/confirm?x=1&token=a%2Bb%3D&y=2', 'a+b='],
    ['  abc123  ', 'abc123'],
    ['two words', null],
    ['https://vorna.app/confirm?token=%E0%A4%A#frag', '%E0%A4%A'],
  ])('token from %s', (text, want) => expect(tokenFromPasted(text)).toBe(want));

  it('words the business refusals', () => {
    expect(businessFailure({ status: 401, text: 'x', detail: 'Please Verify Your Email' })).toBe('Confirm your email first, then try again.');
    expect(businessFailure({ status: 500, text: '' })).toBe('Could not create the business.');
  });

  it('sizes, days and the restore confirmation', () => {
    expect([2_500_000, 300, 1_048_576].map(fileSizeText)).toEqual(['2.4 MB', '1 KB', '1024 KB']);
    expect(defaultExportDays(Date.UTC(2026, 10, 25, 23, 30))).toEqual({ from: '2026-11-01', to: '2026-11-25' });
    expect([' restore ', 'RESTORE', 'RESTOR'].map(restoreConfirmed)).toEqual([true, true, false]);
  });
});
