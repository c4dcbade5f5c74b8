// Which road a browser page's command takes to the host: the socket once it is open, a request of
// its own before that and for a long period's read.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { harnessChannel } from '../../shell/native/channel';

class FakeSocket {
  static readonly OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = 0;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  send(text: string) {
    const { id, cmd } = JSON.parse(text) as { id: number; cmd: string };
    queueMicrotask(() => this.onmessage?.({ data: JSON.stringify({ id, ok: `socket ${cmd}` }) }));
  }
}

function stubBrowser() {
  FakeSocket.made = [];
  vi.stubGlobal('window', {});
  vi.stubGlobal('WebSocket', FakeSocket);
  const requests: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: { body: string }) => {
      const { cmd } = JSON.parse(init.body) as { cmd: string };
      requests.push(cmd);
      return new Response(JSON.stringify({ ok: `request ${cmd}` }));
    }),
  );
  return requests;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the browser page’s road to the host', () => {
  it('sends calls on the open socket, and a read apart as a request of its own', async () => {
    stubBrowser();
    const { transport } = harnessChannel({ base: 'http://127.0.0.1:9' });
    // Before the socket is open the call goes as a request, and the socket is asked for.
    expect(await transport.invoke('app_version', {})).toBe('request app_version');
    expect(FakeSocket.made).toHaveLength(1);
    FakeSocket.made[0].open();
    const cases: [string, Record<string, unknown>, string][] = [
      ['app_version', {}, 'socket app_version'],
      ['db_read', { statements: [], owner: 'page' }, 'socket db_read'],
      ['db_read', { statements: [], owner: 'page', apart: true, parts: [1] }, 'request db_read'],
      ['db_write', { statements: [], apart: true }, 'socket db_write'],
    ];
    for (const [cmd, args, road] of cases) expect(await transport.invoke(cmd, args), `${cmd} ${JSON.stringify(args)}`).toBe(road);
  });
});
