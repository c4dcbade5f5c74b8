import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checklistSteps, dashboardOrderName, dashboardOrderStatus, greeting, lastSevenDays, offlineAsOfText, processingCount } from './dashboard';

let before: string | undefined;
beforeAll(() => {
  before = process.env.TZ;
  process.env.TZ = 'Europe/London';
});
afterAll(() => {
  process.env.TZ = before;
});

describe('the dashboard rules', () => {
  it.each([
    [9, 'Ada Obi', 'Good morning, Ada'],
    [12, '  ', 'Good afternoon'],
    [16, null, 'Good afternoon'],
    [17, 'Bola', 'Good evening, Bola'],
  ])('at %i with %s: %s', (hour, name, want) => {
    expect(greeting(hour, name)).toBe(want);
  });

  it('seven day windows end at the opening moment and keep local midnights across the clock change', () => {
    // Wednesday 1 April 2026, 10:00 in London; the clocks went forward on Sunday 29 March.
    const opened = new Date(2026, 3, 1, 10, 0).getTime();
    const days = lastSevenDays(opened);
    expect(days.map((d) => d.label)).toEqual(['Thu', 'Fri', 'Sat', 'Sun', 'Mon', 'Tue', 'Today']);
    expect(days[6]).toMatchObject({ from: new Date(2026, 3, 1).getTime(), to: opened, today: true });
    expect(days[5].to).toBe(days[6].from - 1);
    expect(days[3]).toMatchObject({ from: new Date(2026, 2, 29).getTime(), to: new Date(2026, 2, 30).getTime() - 1 });
  });

  it.each([
    ['offline with nothing done', { mode: 'offline' as const, products: 0, customers: 0, sales: 0, hasBackup: false, hasPin: false, pinAvailable: true }, ['products', 'customers', 'sale', 'backup'], 0],
    ['offline with three done', { mode: 'offline' as const, products: 3, customers: 1, sales: 9, hasBackup: false, hasPin: true, pinAvailable: true }, ['products', 'customers', 'sale', 'backup'], 3],
    ['linked in a browser has no PIN step', { mode: 'linked' as const, products: 1, customers: 0, sales: 0, hasBackup: false, hasPin: false, pinAvailable: false }, ['products', 'customers', 'sale'], 1],
    ['linked in the desktop program asks for a PIN', { mode: 'linked' as const, products: 1, customers: 1, sales: 1, hasBackup: false, hasPin: true, pinAvailable: true }, ['products', 'customers', 'sale', 'pin'], 4],
  ])('%s', (_, input, ids, done) => {
    const steps = checklistSteps(input);
    expect(steps.map((s) => s.id)).toEqual(ids);
    expect(steps.filter((s) => s.done).length).toBe(done);
  });
});

describe('online orders on the dashboard', () => {
  it.each([
    [{ id: 'x', name: 'Cake', reference: 'R-1' }, 'Cake'],
    [{ id: 'x', reference: 'R-1' }, 'R-1'],
    [{ id: '0a00000000000000deadbeef' }, 'DEADBEEF'],
    [{ _id: 'abc' }, 'ABC'],
  ])('%o is named %s', (order, want) => {
    expect(dashboardOrderName(order)).toBe(want);
  });

  it('takes the status from the last timeline entry and counts every spelling of processing', () => {
    expect(dashboardOrderStatus({ timeline: [{ status: 'processing' }, { status: 'In transit' }] })).toBe('in transit');
    expect(dashboardOrderStatus({ timeline: [] })).toBe('created');
    expect(dashboardOrderStatus({})).toBe('created');
    expect(processingCount({ processing: { count: 2 }, Processing: { count: 1 }, delivered: { count: 4 } })).toBe(3);
    expect(processingCount(undefined)).toBe(0);
  });

  it('stamps the cached list with the time alone today and with the day before today', () => {
    const now = new Date(2026, 11, 9, 15, 0).getTime();
    expect(offlineAsOfText(new Date(2026, 11, 9, 9, 5).getTime(), now)).toBe('Offline · as of 09:05');
    expect(offlineAsOfText(new Date(2026, 0, 5, 14, 5).getTime(), now)).toBe('Offline · as of 5 Jan, 14:05');
  });
});
