// The road from the page to native commands. The desktop shell installs its channel at start-up;
// tests install one that talks to the command host.
export interface Transport {
  // Resolves with the command's JSON answer; rejects with the message string itself.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

let current: Transport | null = null;

export function setTransport(t: Transport | null): void {
  current = t;
}

export function getTransport(): Transport {
  if (!current) throw new Error('No native transport is installed');
  return current;
}
