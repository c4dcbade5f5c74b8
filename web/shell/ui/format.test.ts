// Dates are read in the shop's zone whatever the machine's.
process.env.TZ = 'Africa/Lagos';

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  formatCount,
  formatDate,
  formatDateTime,
  formatMoney,
  formatPhone,
  humanize,
  imageSrc,
  avatarInitials,
  formatAsOf,
  formatTime,
  initials,
  pictureFileName,
  shortRef,
  zoneOffset,
} from './format';

describe('formatters', () => {
  it('runs in the pinned zone', () => {
    expect(zoneOffset(Date.UTC(2026, 0, 1))).toBe(60);
    expect(zoneOffset(Date.UTC(2026, 6, 1))).toBe(60);
  });

  it.each([
    [1234.5, undefined, '₦1,234.50'],
    [1234, undefined, '₦1,234'],
    ['abc', undefined, '₦0'],
    [0.004, undefined, '₦0'],
    [1500.5, undefined, '₦1,500.50'],
    [1500, undefined, '₦1,500'],
    ['1500.5', 'ngn', '₦1,500.50'],
    [null, undefined, '₦0'],
    [1234.999, undefined, '₦1,235'],
    [-1234, undefined, '-₦1,234'],
    ['5', 'USDT', 'USDT 5.00'],
    ['1234.5', 'usdc', 'USDC 1,234.50'],
    ['0.5', 'BTC', '₿ 0.5000'],
    ['0.1234567', 'BTC', '₿ 0.123457'],
    [2, 'ETH', 'Ξ 2.0000'],
    [5, 'US', 'US 5.00'],
    [1234.5, 'U$D', 'U$D 1,234.50'],
  ])('formatMoney(%j, %j) is %j', (amount, currency, text) => {
    expect(formatMoney(amount as never, currency)).toBe(text);
  });

  it('writes a well-formed but unknown code the way the platform does', () => {
    expect(formatMoney(5, 'XYZ').replace(/\u00a0/g, ' ')).toBe('XYZ 5');
  });

  it.each([
    [12345, '12,345'],
    ['12345', '12,345'],
    ['abc', '0'],
    [undefined, '0'],
    ['0012', '12'],
    [-4200, '-4,200'],
  ])('formatCount(%j) is %j', (value, text) => {
    expect(formatCount(value as never)).toBe(text);
  });

  it.each([
    ['2026-11-25T13:05:00Z', 'Nov 25, 2026', '25 Nov 2026, 14:05'],
    ['2026-09-05 14:05:00', 'Sep 5, 2026', '05 Sep 2026, 14:05'],
    [Date.UTC(2026, 0, 1, 23, 30), 'Jan 2, 2026', '02 Jan 2026, 00:30'],
    [new Date(2026, 2, 9, 7, 4), 'Mar 9, 2026', '09 Mar 2026, 07:04'],
    ['', '—', '—'],
    [null, '—', '—'],
    ['not a date', '—', '—'],
  ])('formatDate/formatDateTime(%j)', (value, date, dateTime) => {
    expect(formatDate(value)).toBe(date);
    expect(formatDateTime(value)).toBe(dateTime);
  });

  it.each([
    ['', '?'],
    [null, '?'],
    ['   ', ''],
    ['store', 'ST'],
    ['main town store', 'MS'],
    ['  ada   obi ', 'AO'],
    ['é', 'É'],
  ])('initials(%j) is %j', (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it.each([
    [new Date(2026, 11, 14, 9, 5), '09:05', '09:05'],
    [new Date(2026, 11, 14, 0, 0), '00:00', '00:00'],
    [new Date(2026, 11, 13, 23, 55), '23:55', '13 Dec, 23:55'],
    [new Date(2025, 11, 14, 8, 0), '08:00', '14 Dec, 08:00'],
    ['', '—', '—'],
    ['not a date', '—', '—'],
  ])('formatTime/formatAsOf(%j) on 14 Dec 2026', (value, time, asOf) => {
    expect(formatTime(value)).toBe(time);
    expect(formatAsOf(value, new Date(2026, 11, 14, 12, 0))).toBe(asOf);
  });

  it.each([
    ['Ada Ngozi Okafor', 'AN'],
    ['  ada   obi ', 'AO'],
    ['Chidi', 'C'],
    ['', '?'],
    ['   ', '?'],
    [null, '?'],
  ])('avatarInitials(%j) is %j', (name, text) => {
    expect(avatarInitials(name)).toBe(text);
  });

  it.each([
    ['needs_attention', 'Needs attention'],
    ['', '—'],
    [undefined, '—'],
    ['PARTLY-returned  now', 'Partly returned now'],
  ])('humanize(%j) is %j', (value, text) => {
    expect(humanize(value)).toBe(text);
  });

  it.each([
    ['+234 803 123 4567', '0803 123 4567'],
    ['+2348031234567', '0803 123 4567'],
    ['8031234567', '0803 123 4567'],
    ['803 123 4567', '0803 123 4567'],
    ['+8031234567', '+8031234567'],
    ['08031234567', '0803 123 4567'],
    ['(0803) 123-4567', '0803 123 4567'],
    ['  0803 123 4567  ', '0803 123 4567'],
    ['', ''],
    ['call me', 'call me'],
    ['  +44 20 7946 0958 ', '+44 20 7946 0958'],
    ['1234567', '1234567'],
  ])('formatPhone(%j) is %j', (value, text) => {
    expect(formatPhone(value)).toBe(text);
  });

  it.each([
    ['abcdef0123456789', '…23456789'],
    ['abcdefghij', 'abcdefghij'],
    ['', ''],
  ])('shortRef(%j) is %j', (value, text) => {
    expect(shortRef(value)).toBe(text);
  });

  it.each([
    [undefined, undefined],
    ['https://x.test/a.png', 'https://x.test/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['blob:abc', 'blob:abc'],
    [['iVBORw0KGgoAAAA', 'x'], 'data:image/png;base64,iVBORw0KGgoAAAA'],
    ['/9j/4AAQ\n"SkZJRg"', 'data:image/jpeg;base64,/9j/4AAQSkZJRg'],
    ['R0lGODlhAQABAAAAACw=', 'data:image/gif;base64,R0lGODlhAQABAAAAACw='],
    ['UklGRiQAAABXRUJQ', 'data:image/webp;base64,UklGRiQAAABXRUJQ'],
    ['PHN2ZyB4bWxucz0i', 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0i'],
    ['PD94bWwgdmVyc2lvbj0i', 'data:image/svg+xml;base64,PD94bWwgdmVyc2lvbj0i'],
    ['QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=', 'data:image/jpeg;base64,QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo='],
    ['  /images/logo.png ', '/images/logo.png'],
    ['short', 'short'],
    [[], undefined],
    [{ url: 'https://x.test/p.jpg' }, 'https://x.test/p.jpg'],
  ])('imageSrc(%j) is %j', (value, text) => {
    expect(imageSrc(value as never)).toBe(text);
  });
});

describe('picture names', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  it.each<[string, string, string]>([
    ["Mrs. Bello's cake-qr-code", png, "Mrs. Bello's cake-qr-code.png"],
    ['Coke 50.5cl barcode', 'data:image/jpeg;base64,/9j/4AA=', 'Coke 50.5cl barcode.jpg'],
    ['ORD-00001-barcode.svg', 'data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E', 'ORD-00001-barcode.svg'],
    ['St. Mary.barcode', 'data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E', 'St. Mary.barcode.svg'],
    ['Order no.5', 'https://cdn.test/codes/5.JPG?size=2', 'Order no.5.jpg'],
    ['Order no.5', 'https://cdn.test/codes/5', 'Order no.5.png'],
    ['ready.PNG', png, 'ready.PNG'],
  ])('%j from %s is saved as %j', (name, href, saved) => {
    expect(pictureFileName(name, href)).toBe(saved);
  });
});

describe('downloads', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('clicks a link with the file name and takes it away a second later', async () => {
    const { downloadCsv } = await import('./format');
    vi.useFakeTimers();
    const clicked: Array<{ href: string; download: string }> = [];
    const links: Array<{ removed: boolean }> = [];
    const revoked: string[] = [];
    const body = { appendChild: () => undefined };
    vi.stubGlobal('document', {
      body,
      createElement: () => {
        const link = {
          href: '',
          download: '',
          style: {} as Record<string, string>,
          removed: false,
          click() {
            clicked.push({ href: this.href, download: this.download });
          },
          remove() {
            this.removed = true;
          },
        };
        links.push(link);
        return link;
      },
    });
    vi.stubGlobal('URL', { createObjectURL: () => 'blob:one', revokeObjectURL: (u: string) => revoked.push(u) });
    downloadCsv('\ufeffa,b\r\n', 'sales.csv');
    expect(clicked).toEqual([{ href: 'blob:one', download: 'sales.csv' }]);
    expect(links[0].removed).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(links[0].removed).toBe(true);
    expect(revoked).toEqual(['blob:one']);
  });
});
