// Windows, monitors and printing, as far as the page may ask for them.
import { getTransport } from '../../data/native/transport';

export interface Monitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export interface WindowOptions {
  label: string;
  // A page of the application itself, e.g. "index.html".
  url?: string;
  title?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  center?: boolean;
  fullscreen?: boolean;
  decorations?: boolean;
  focus?: boolean;
  visible?: boolean;
}

function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return getTransport().invoke(cmd, args);
}

// Resolves once the window exists; rejects when it could not be made.
export async function createWindow(options: WindowOptions): Promise<void> {
  await call('plugin:webview|create_webview_window', { options });
}
export async function showWindow(label: string): Promise<void> {
  await call('plugin:window|show', { label });
}
export async function closeWindow(label: string): Promise<void> {
  await call('plugin:window|close', { label });
}
export async function windowLabels(): Promise<string[]> {
  return (await call('plugin:window|get_all_windows')) as string[];
}
export async function availableMonitors(): Promise<Monitor[]> {
  return (await call('plugin:window|available_monitors')) as Monitor[];
}
// The monitor the calling window is on, or null when the shell cannot tell.
export async function currentMonitor(): Promise<Monitor | null> {
  return (await call('plugin:window|current_monitor')) as Monitor | null;
}
export async function scaleFactor(): Promise<number> {
  return (await call('plugin:window|scale_factor')) as number;
}
// Opens the print dialog for this window's page.
export async function printPage(): Promise<void> {
  await call('plugin:webview|print');
}
