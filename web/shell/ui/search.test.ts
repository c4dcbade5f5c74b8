import { describe, expect, it } from 'vitest';
import { normalize, pageMatches, slug, spotLink, spotsFor, type SearchablePage } from './search';

const page = (path: string, label: string, section = 'Settings'): SearchablePage => ({ path, label, section });
const staff = page('/settings/users', 'Staff');
const lock = page('/settings/lock', 'Lock');
const backup = page('/settings/backup', 'Backup');
const security = page('/settings/security', 'Password and recovery');
const receipt = page('/settings/receipt', 'Receipt');
const money = page('/settings/money', 'Money');

describe('settings search', () => {
  it.each([
    ['Tax ID (TIN)', 'tax-id-tin'],
    ["Your business's currency", 'your-business-s-currency'],
    ['  PIN lock  ', 'pin-lock'],
    ['On-screen keyboard for search', 'on-screen-keyboard-for-search'],
    ['Café  crème', 'cafe-cre-me'],
    ['Till ⇄ My sales', 'till-my-sales'],
    ['', ''],
  ])('slug(%j) is %j', (text, expected) => {
    expect(slug(text)).toBe(expected);
  });

  it('splits accents off and keeps letters, digits and spaces', () => {
    expect(normalize('Ñ2fa!')).toBe('n 2fa ');
  });

  it.each([
    ['pin', staff, true],
    ['pin', lock, true],
    ['rec', receipt, true],
    ['back up', backup, true],
    ['BACK-UP', backup, true],
    ['ack', backup, false],
    ['2fa', security, true],
    ['', money, true],
    ['  !! ', money, true],
    ['vat naira', money, true],
    ['vat printer', money, false],
    ['settings', money, true],
  ])('pageMatches(%j, %s)', (query, p, expected) => {
    expect(pageMatches(query, p)).toBe(expected);
  });

  it('lists the spots a query points at, in order, by mode', () => {
    const titles = (q: string, p: SearchablePage, mode: string) => spotsFor(q, p, mode).map((s) => s.title);
    expect(titles('pin', lock, 'linked')).toEqual(['PIN lock']);
    expect(titles('back up', backup, 'offline')).toContain('Back up once a day');
    expect(titles('2fa', security, 'offline')).toEqual([]);
    expect(titles('2fa', security, 'linked')).toEqual(['Two-step sign-in']);
    expect(titles('change', security, 'offline')).toEqual(['Your password']);
    expect(titles('tin', page('/settings/business', 'Store details'), 'offline')).toEqual(['Tax ID (TIN)']);
    expect(spotsFor('tin', page('/settings/business', 'Business'), 'linked').map((s) => s.words)).toEqual(['tin']);
    // every word must be somewhere, and at least one in the spot's own words
    expect(titles('receipt paper', receipt, 'offline')).toEqual(['Paper']);
    expect(titles('receipt', receipt, 'offline')).toEqual(['On the receipt']);
    expect(titles('print', receipt, 'offline')).toEqual(['Printing', 'Print after every sale']);
    expect(titles('', lock, 'offline')).toEqual([]);
  });

  it('links a spot to its page with the slug', () => {
    expect(spotLink(spotsFor('pin', lock, 'offline')[0])).toBe('/settings/lock?find=pin-lock');
  });
});
