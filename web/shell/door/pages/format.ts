// Small texts of the settings pages at the door.

export function fileSizeText(bytes: number): string {
  if (bytes > 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

const day = (d: Date) =>
  `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}-${String(d.getUTCDate()).padStart(2, '0')}`;

// The first of this month to today, on the UTC calendar.
export function defaultExportDays(now: number): { from: string; to: string } {
  const d = new Date(now);
  const first = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1));
  return { from: day(first), to: day(d) };
}

export function lastPart(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// A restore confirmation reads as typed, forgiving spaces and case.
export function restoreConfirmed(typed: string): boolean {
  return (typed ?? '').trim().toUpperCase() === 'RESTORE';
}

export function savedRowsText(count: number, path: string): string {
  return `Saved ${count} ${count === 1 ? 'row' : 'rows'} to ${path}`;
}

// Said after a restore over a store that could not be backed up first.
export function keptAsideText(name: string): string {
  return `The store that was on this computer could not be read, so no backup could be made of it. Its file was kept, unchanged, in the Vorna data folder as ${name}.`;
}
