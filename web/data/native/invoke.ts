import { getTransport } from './transport';

// Every call into native code. Resolves with the command's decoded JSON answer; rejects with the
// command's error value, which for native commands is the message text itself.
export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

// Counts database openings made through invokeCommand. A driver remembers the opening it was made
// for, so a driver left over from an earlier store can never write into the file opened after it.
let openingGeneration = 0;

export function currentOpening(): number {
  return openingGeneration;
}

export async function invokeCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
  // Bumped before the request leaves, so even a driver whose calls are queued behind this open
  // sees that its database is gone.
  if (name === 'db_open' || name === 'store_open') openingGeneration += 1;
  return getTransport().invoke(name, args ?? {});
}
