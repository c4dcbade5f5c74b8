// Test bundle only: lets a browser flow make the screen on view throw while drawing.
import { useEffect, useState } from 'react';

export const CRASH_EVENT = 'vorna-test:crash';

export function CrashProbe() {
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    const onCrash = () => setBroken(true);
    window.addEventListener(CRASH_EVENT, onCrash);
    return () => window.removeEventListener(CRASH_EVENT, onCrash);
  }, []);
  if (broken) throw new Error('A screen failed on purpose');
  return null;
}
