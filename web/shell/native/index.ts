// The page's interface to the shell it runs in. `installShell` runs first thing at start-up and
// picks the channel: the desktop window when its message handler is present, else the browser
// harness on the page's own origin.
import { setCloudFetch } from '../../data/cloud/http';
import { setTransport } from '../../data/native/transport';
import { desktopChannel, hasDesktopShell, harnessChannel, type HarnessOptions, type ShellChannel } from './channel';
import { useEventChannel } from './events';
import { shellFetch } from './http';
import { installLinkOpener } from './opener';

export type { EventMessage, ShellChannel } from './channel';
export { desktopChannel, harnessChannel, hasDesktopShell } from './channel';
export { emit, emitTo, listen } from './events';
export { installLinkOpener, openUrl } from './opener';
export { bytesToBase64, REQUEST_CANCELLED, shellFetch, type ShellFetchInit } from './http';
export { ShellStore, type StoreOptions } from './store';
export {
  availableMonitors,
  closeWindow,
  createWindow,
  currentMonitor,
  printPage,
  scaleFactor,
  showWindow,
  windowLabels,
  type Monitor,
  type WindowOptions,
} from './windows';

let current: ShellChannel | null = null;

// Makes `channel` the road for commands, events and cloud requests of this page. Cloud requests
// must leave from the native side: the page's own origin is not one the cloud service accepts.
export function installChannel(channel: ShellChannel | null): void {
  current = channel;
  setTransport(channel ? channel.transport : null);
  setCloudFetch(channel ? shellFetch : null);
  useEventChannel(channel);
}

export function currentWindowLabel(): string {
  return current?.label ?? 'main';
}

export function currentChannel(): ShellChannel | null {
  return current;
}

// For the page itself: chooses the channel, marks the page as running inside a shell (the data
// core asks once at load) and, in the harness, sends outside links to the system opener (the
// desktop window injects its own click script before the page loads).
export function installShell(options: HarnessOptions = {}): ShellChannel {
  const channel = hasDesktopShell() ? desktopChannel() : harnessChannel(options);
  if (typeof window !== 'undefined') {
    const w = window as unknown as { __VORNA__?: Record<string, unknown> };
    w.__VORNA__ ??= {};
    w.__VORNA__.label ??= channel.label;
    if (channel.kind === 'harness') {
      w.__VORNA__.harness = true;
      installLinkOpener(document);
    }
  }
  installChannel(channel);
  return channel;
}
