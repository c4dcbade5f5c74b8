// The desktop window's end of the channel, with the WebKit message handler stood in for, and the
// rule that decides which clicked links leave for the system opener.
import { afterEach, describe, expect, it } from 'vitest';
import { currentFetch } from '../../data/cloud/http';
import { getTransport } from '../../data/native/transport';
import { desktopChannel, emitTo, installChannel, listen, openUrl, type EventMessage } from '../../shell/native';
import { externalLinkOf } from '../../shell/native/opener';

const g = globalThis as unknown as { window?: unknown };

function fakeDesktop(answer: (message: { cmd: string; args: unknown }) => Promise<unknown>) {
  const posted: Array<{ cmd: string; args: unknown }> = [];
  const shellGlobal: { label: string; dispatch?: (m: EventMessage) => void } = { label: 'customer' };
  g.window = {
    __VORNA__: shellGlobal,
    webkit: {
      messageHandlers: {
        vorna: {
          postMessage: (m: { cmd: string; args: unknown }) => {
            posted.push(m);
            return answer(m);
          },
        },
      },
    },
  };
  return { posted, shellGlobal };
}

afterEach(() => {
  installChannel(null);
  delete g.window;
});

describe('desktop channel', () => {
  it('resolves with ok, rejects with the error value itself, and reads the label from the shell', async () => {
    const { posted } = fakeDesktop(async (m) => {
      if (m.cmd === 'app_info') return { ok: { version: '0.1.0' } };
      if (m.cmd === 'as_text') return JSON.stringify({ ok: [1, 2] });
      if (m.cmd === 'refused') throw new Error('plugin:x|y not allowed on window "customer"');
      if (m.cmd === 'db_run') return { error: 'Database is not open' };
      return { ok: null };
    });
    const channel = desktopChannel();
    expect(channel.label).toBe('customer');
    installChannel(channel);
    await expect(getTransport().invoke('app_info', {})).resolves.toEqual({ version: '0.1.0' });
    await expect(getTransport().invoke('as_text', {})).resolves.toEqual([1, 2]);
    await expect(getTransport().invoke('db_run', { sql: 'x' })).rejects.toBe('Database is not open');
    await expect(getTransport().invoke('refused', {})).rejects.toBe('plugin:x|y not allowed on window "customer"');
    await openUrl('tel:+2348012345678');
    expect(posted[0]).toEqual({ cmd: 'app_info', args: {} });
    expect(posted.at(-1)).toEqual({ cmd: 'plugin:opener|open_url', args: { url: 'tel:+2348012345678' } });
  });

  it('delivers what the shell dispatches to the listeners of that event', async () => {
    const { shellGlobal, posted } = fakeDesktop(async () => ({ ok: null }));
    installChannel(desktopChannel());
    const states: unknown[] = [];
    const stop = await listen('vorna:customer-display', (m) => states.push(m.payload));
    shellGlobal.dispatch!({ event: 'vorna:customer-display', payload: { stage: 'done' } });
    shellGlobal.dispatch!({ event: 'vorna://close-requested', payload: null });
    stop();
    shellGlobal.dispatch!({ event: 'vorna:customer-display', payload: { stage: 'idle' } });
    expect(states).toEqual([{ stage: 'done' }]);
    await emitTo('main', 'vorna:customer-display-hello');
    expect(posted.at(-1)).toEqual({
      cmd: 'plugin:event|emit_to',
      args: { target: 'main', event: 'vorna:customer-display-hello', payload: null },
    });
  });
});

describe('cloud requests', () => {
  it('leave through the shell once its channel is installed, and through the page again after', async () => {
    const { posted } = fakeDesktop(async (m) => {
      if (m.cmd === 'plugin:http|fetch') return { ok: 7 };
      if (m.cmd === 'plugin:http|fetch_send') {
        return { ok: { rid: 7, status: 200, statusText: 'OK', url: 'https://api.vorna.example/api/v1/users/me', headers: [['content-type', 'application/json']] } };
      }
      if (m.cmd === 'plugin:http|fetch_read_body') return { ok: { done: true } };
      return { ok: null };
    });
    installChannel(desktopChannel());
    const res = await currentFetch()('https://api.vorna.example/api/v1/users/me', {
      method: 'GET',
      headers: { 'Client-ID': 'ABC' },
    });
    expect(res.status).toBe(200);
    expect(posted[0]).toMatchObject({
      cmd: 'plugin:http|fetch',
      args: { method: 'GET', url: 'https://api.vorna.example/api/v1/users/me', headers: [['client-id', 'ABC']] },
    });
    installChannel(null);
    const before = posted.length;
    const pageFetch = globalThis.fetch;
    let pageCalls = 0;
    globalThis.fetch = (async () => {
      pageCalls += 1;
      return new Response('{}', { status: 200 });
    }) as typeof fetch;
    try {
      await currentFetch()('https://api.vorna.example/api/v1/users/me', { method: 'GET', headers: {} });
    } finally {
      globalThis.fetch = pageFetch;
    }
    expect(pageCalls).toBe(1);
    expect(posted.length).toBe(before);
  });
});

describe('links for the system opener', () => {
  const base = 'http://127.0.0.1:1/index.html';
  const anchor = (href: string | null, target = '') => ({
    tagName: 'A',
    target,
    getAttribute: (n: string) => (n === 'href' ? href : null),
  });
  const click = (a: unknown, keys: Partial<Record<'ctrlKey' | 'shiftKey' | 'metaKey' | 'altKey', boolean>> = {}, extra = {}) => ({
    defaultPrevented: false,
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    preventDefault() {},
    composedPath: () => [{ tagName: 'SPAN' }, a, { tagName: 'BODY' }] as unknown as EventTarget[],
    ...keys,
    ...extra,
  });

  it.each([
    ['new-window https link', click(anchor('https://vorna.example/help', '_blank')), 'https://vorna.example/help'],
    ['Ctrl-click http link', click(anchor('http://example.com/a'), { ctrlKey: true }), 'http://example.com/a'],
    ['Shift-click mail link', click(anchor('mailto:help@vorna.example'), { shiftKey: true }), 'mailto:help@vorna.example'],
    ['new-window phone link', click(anchor('tel:+234801', '_blank')), 'tel:+234801'],
    ['plain click', click(anchor('https://vorna.example/')), null],
    ['in-app route in a new window', click(anchor('#/reports', '_blank')), 'http://127.0.0.1:1/index.html#/reports'],
    ['other protocol', click(anchor('javascript:alert(1)', '_blank')), null],
    ['file link', click(anchor('file:///etc/passwd', '_blank')), null],
    ['Meta held', click(anchor('https://x.example/', '_blank'), { metaKey: true }), null],
    ['Alt held', click(anchor('https://x.example/', '_blank'), { altKey: true }), null],
    ['middle button', click(anchor('https://x.example/', '_blank'), {}, { button: 1 }), null],
    ['already handled', click(anchor('https://x.example/', '_blank'), {}, { defaultPrevented: true }), null],
    ['anchor without href', click(anchor(null, '_blank')), null],
  ])('%s', (_name, event, expected) => {
    expect(externalLinkOf(event, base)).toBe(expected);
  });
});
