import { useEffect, useState } from 'react';
import { cloudErrorText } from '../../data/cloud';
import { showToast } from '../../shell/ui';

export const failed = (e: unknown, fallback: string) => showToast(cloudErrorText(e, fallback), 'error');
export const done = (text: string) => showToast(text, 'success');

// Seconds left before another e-mailed code may be asked for; counts down by itself.
export function useCooldown(): [number, (seconds: number) => void] {
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearTimeout(t);
  }, [left]);
  return [left, setLeft];
}

export const sendAgainText = (left: number) => (left > 0 ? `Send a new code in ${left}s` : 'Send a new code');
