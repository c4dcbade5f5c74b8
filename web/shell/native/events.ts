// Events between the windows of the application. Every event goes through the shell, which
// hands it to the listeners of every window (emit) or of one window (emitTo), the sender's own
// listeners included.
import { getTransport } from '../../data/native/transport';
import type { EventMessage, ShellChannel } from './channel';

type Handler = (message: EventMessage<never>) => void;

const listeners = new Map<string, Set<Handler>>();
let channel: ShellChannel | null = null;
let connected: Promise<void> | null = null;

function deliver(message: EventMessage): void {
  if (!message || typeof message.event !== 'string') return;
  const set = listeners.get(message.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(message as EventMessage<never>);
    } catch (e) {
      console.error(`A listener of ${message.event} failed:`, e);
    }
  }
}

// Called when the channel is installed; listeners already registered stay.
export function useEventChannel(next: ShellChannel | null): void {
  channel?.disconnect();
  channel = next;
  connected = null;
}

function ensureConnected(): Promise<void> {
  if (!channel) return Promise.reject(new Error('No shell channel is installed'));
  if (!connected) {
    const c = channel;
    connected = c.connect(deliver).catch((e) => {
      if (channel === c) connected = null;
      throw e;
    });
  }
  return connected;
}

// Resolves, once the page can receive the event, with a function that removes the handler.
export async function listen<T>(
  event: string,
  handler: (message: EventMessage<T>) => void,
): Promise<() => void> {
  const h = handler as unknown as Handler;
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(h);
  try {
    await ensureConnected();
  } catch (e) {
    set.delete(h);
    throw e;
  }
  return () => {
    listeners.get(event)?.delete(h);
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await getTransport().invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await getTransport().invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}
