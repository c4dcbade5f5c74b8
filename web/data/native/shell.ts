// The desktop shell (and the browser harness that stands in for it) sets this global before any
// page script runs; it carries the window label and the event entry point.
export const SHELL_GLOBAL = '__VORNA__';

const insideShell =
  typeof globalThis !== 'undefined' && (globalThis as Record<string, unknown>)[SHELL_GLOBAL] != null;

// Decided once at load: the shell never appears or disappears under a running page.
export function isInsideShell(): boolean {
  return insideShell;
}
