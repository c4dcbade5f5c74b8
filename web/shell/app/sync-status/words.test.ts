import { describe, expect, it } from 'vitest';
import { dayTime, relativeAgo, relativeIn, statusLong, statusShort, syncErrorText, type StatusInput } from './words';

const now = Date.parse('2026-11-25T13:05:00Z');
const base: StatusInput = { online: true, state: 'idle', pending: 0, problems: 0, notes: 0, lastSyncAt: null, now };

describe('the sidebar status', () => {
  it.each<[string, Partial<StatusInput>, string, string, string]>([
    ['problems while offline', { online: false, problems: 2, pending: 3 }, 'error', 'Offline · 2 to fix',
      "Offline. Vorna didn't take 2 things. 3 changes are waiting to send."],
    ['one problem, nothing waiting', { problems: 1 }, 'error', '1 thing to fix', "Vorna didn't take 1 thing. Everything else is sent."],
    ['problems and waiting', { problems: 2, pending: 1 }, 'error', '2 to fix · 1 waiting',
      "Vorna didn't take 2 things. 1 change is waiting to send."],
    ['sync stopped on an error', { state: 'error', pending: 1 }, 'error', "Can't reach Vorna",
      "Can't reach Vorna. 1 change is saved here and go when it answers."],
    ['offline with work saved', { state: 'offline', pending: 4 }, 'offline', 'Offline · 4 saved here',
      'Offline. 4 changes are saved on this computer and go to Vorna when the internet is back.'],
    ['offline, nothing saved', { online: false }, 'offline', 'Offline', 'Offline. What you do is saved on this computer.'],
    ['sending', { state: 'syncing', pending: 2 }, 'busy', 'Sending 2…', 'Sending 2 changes to Vorna.'],
    ['checking', { state: 'syncing' }, 'busy', 'Checking with Vorna…', 'Checking with Vorna for changes from your other devices.'],
    ['backing off', { state: 'backoff', pending: 1 }, 'warn', 'Trying again · 1 waiting',
      "Vorna didn't answer. We try again by ourselves; 1 change is waiting."],
    ['waiting', { pending: 1 }, 'waiting', '1 waiting to send', '1 change is waiting. They go to Vorna by themselves in a moment.'],
    ['notes', { notes: 2 }, 'ok', 'All sent · 2 notes', 'All sent. Vorna left 2 notes to look at.'],
    ['all sent lately', { lastSyncAt: new Date(now - 44_000).toISOString() }, 'ok', 'All sent · just now',
      'Everything is sent. Last sent just now.'],
    ['never sent', {}, 'ok', 'All sent to Vorna', 'Everything is sent to Vorna.'],
  ])('%s', (_name, input, tone, label, tip) => {
    expect(statusShort({ ...base, ...input })).toEqual({ tone, label, tip });
  });
});

describe('the status card', () => {
  it('counts problems under the offline title and starts its meta with the last send', () => {
    const s = statusLong({ ...base, online: false, pending: 1, problems: 2 });
    expect(s.title).toBe('Offline · 1 change saved here');
    expect(s.line).toMatch(/internet is back\. Vorna didn't take 2 things; they're below\.$/);
    expect(s.meta).toEqual(['Nothing sent from this computer yet']);
  });

  it('names the next try while backing off', () => {
    const s = statusLong({ ...base, state: 'backoff', nextTryAt: new Date(now + 5 * 60_000).toISOString(), lastSyncAt: new Date(now - 3 * 3600_000).toISOString() });
    expect(s).toMatchObject({ tone: 'warn', title: "Vorna didn't answer", meta: ['Last sent 3 h ago', 'Next try in 5 min'] });
  });

  it('sets problems apart from waiting work once online', () => {
    expect(statusLong({ ...base, problems: 1, pending: 2 })).toMatchObject({
      tone: 'problem',
      title: "Vorna didn't take 1 thing",
      line: '2 changes are still waiting; everything else is sent.',
    });
  });
});

describe('sync error words', () => {
  it.each([
    ['', 'Vorna could not be reached. Your work is safe on this computer.'],
    ['TypeError: Failed to fetch', 'There is no internet connection right now. Everything stays saved on this computer and will be sent when it is back.'],
    ['timeout of 60000ms exceeded', 'Vorna took too long to answer. The connection may be slow. We will try again.'],
    ['HTTP 401', "Vorna did not accept this device's sign-in. Sign out and sign in again with internet."],
    ['HTTP 503', 'Vorna had a problem on its side. We will try again in a moment.'],
    ['code 5031 given', 'code 5031 given'],
    ['x'.repeat(141), `${'x'.repeat(137)}...`],
  ])('%j', (raw, words) => {
    expect(syncErrorText(raw)).toBe(words);
  });
});

describe('relative times', () => {
  it.each([
    [44_000, 'just now'],
    [59 * 60_000, '59 min ago'],
    [25 * 3600_000, '1 day ago'],
    [50 * 3600_000, '2 days ago'],
  ])('%i ms ago reads %s', (ago, text) => {
    expect(relativeAgo(new Date(now - ago).toISOString(), now)).toBe(text);
  });
  it('reads an unreadable time as never', () => expect(relativeAgo('soon', now)).toBe('never'));
});

describe('day and time words', () => {
  // Lagos time, as the tests run with TZ pinned or not: build the expected clock from the same Date.
  const at = (iso: string) => Date.parse(iso);
  const clock = (t: number) => {
    const d = new Date(t);
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  };
  const today = at('2026-09-16T12:00:00');

  it.each([
    ['2026-09-16T08:05:00', `Today, ${clock(at('2026-09-16T08:05:00'))}`],
    ['2026-09-15T21:40:00', `Yesterday, ${clock(at('2026-09-15T21:40:00'))}`],
    ['2026-09-05T14:05:00', `Sat 5 Sept, ${clock(at('2026-09-05T14:05:00'))}`],
    ['2025-12-31T09:00:00', `Wed 31 Dec 2025, ${clock(at('2025-12-31T09:00:00'))}`],
  ])('%s', (iso, words) => {
    expect(dayTime(iso, today)).toBe(words);
  });

  it.each([
    [30_000, 'in a moment'],
    [5 * 60_000, 'in 5 min'],
    [3 * 3600_000, `at ${clock(today + 3 * 3600_000)}`],
  ])('%i ms ahead reads %s', (ahead, words) => {
    expect(relativeIn(new Date(today + ahead).toISOString(), today)).toBe(words);
  });
});
