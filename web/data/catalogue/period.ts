// Report periods in the computer's own zone: start inclusive, end exclusive.
export type ReportPeriod = 'daily' | 'weekly' | 'monthly' | 'yearly';

export function periodBounds(period: unknown, nowMs: number): { from: Date; to: Date } {
  const now = new Date(nowMs);
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  switch (period) {
    case 'daily':
      return { from: new Date(y, m, d), to: new Date(y, m, d + 1) };
    case 'weekly': {
      // getDay counts from Sunday; weeks here start on Monday.
      const back = (now.getDay() + 6) % 7;
      return { from: new Date(y, m, d - back), to: new Date(y, m, d - back + 7) };
    }
    case 'yearly':
      return { from: new Date(y, 0, 1), to: new Date(y + 1, 0, 1) };
    default:
      return { from: new Date(y, m, 1), to: new Date(y, m + 1, 1) };
  }
}
