import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { IdleTimer, pinProblem, takeJustSignedIn } from '../../../data/accounts';
import { createNativeBridge, isInsideShell } from '../../../data/native';
import { normalizeLockMinutes, settingsStore, type Settings } from '../../../data/settings';
import { useAuth } from '../session/AuthProvider';

export interface AppLockValue {
  available: boolean;
  hasPin: boolean;
  locked: boolean;
  lockMinutes: number;
  lockNow: () => void;
  unlockNow: () => void;
  setPin: (pin: string) => Promise<void>;
  checkPin: (pin: string) => Promise<boolean>;
  removePin: () => Promise<void>;
  setLockMinutes: (minutes: number) => Promise<void>;
}

export const USE_APP_LOCK_OUTSIDE = 'useAppLock must be used within AppLockProvider';
export const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart', 'pointerdown'] as const;

const AppLockContext = createContext<AppLockValue | null>(null);

export function useAppLock(): AppLockValue {
  const value = useContext(AppLockContext);
  if (!value) throw new Error(USE_APP_LOCK_OUTSIDE);
  return value;
}

// The account menu and the lock settings also show in an offline store, which has no app lock.
export function useOptionalAppLock(): AppLockValue | null {
  return useContext(AppLockContext);
}

export interface AppLockDeps {
  settings: { get(): Settings; save(patch: Partial<Settings>): Promise<void> };
  hasher: { hash(p: string): Promise<string>; verify(p: string, h: string): Promise<boolean> };
  insideShell: boolean;
}

function defaultDeps(): AppLockDeps {
  return { settings: settingsStore, hasher: createNativeBridge().hasher, insideShell: isInsideShell() };
}

function storedHash(s: Settings): string | null {
  return typeof s.pinHash === 'string' && s.pinHash ? s.pinHash : null;
}

export interface AppLockProviderProps {
  children?: ReactNode;
  // Drawn over the shell while locked, and the first-run offer; the lock screens of this folder
  // unless a caller brings its own.
  renderLock?: (value: AppLockValue) => ReactNode;
  deps?: AppLockDeps;
}

export function AppLockProvider({ children, renderLock, deps: given }: AppLockProviderProps) {
  const deps = useMemo(() => given ?? defaultDeps(), [given]);
  const auth = useAuth();
  const [hash, setHash] = useState<string | null>(() => storedHash(deps.settings.get()));
  const [lockedFlag, setLocked] = useState<boolean>(() => storedHash(deps.settings.get()) !== null && !takeJustSignedIn());
  const [lockMinutes, setMinutes] = useState(() => normalizeLockMinutes(deps.settings.get().lockMinutes));
  const hasPin = hash !== null;
  const locked = lockedFlag && hasPin;

  const lockNow = useCallback(() => {
    if (storedHash(deps.settings.get()) !== null) setLocked(true);
  }, [deps]);
  const unlockNow = useCallback(() => setLocked(false), []);

  // The idle lock: every activity restarts the count; locking stops it, unlocking starts afresh.
  const timerRef = useRef<IdleTimer | null>(null);
  useEffect(() => {
    if (!hasPin || locked) return;
    const timer = new IdleTimer(lockMinutes, {
      now: () => Date.now(),
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
      onIdle: () => setLocked(true),
    });
    timerRef.current = timer;
    timer.start();
    const touch = () => timer.touch();
    for (const type of ACTIVITY_EVENTS) window.addEventListener(type, touch, { passive: true });
    return () => {
      for (const type of ACTIVITY_EVENTS) window.removeEventListener(type, touch);
      timer.stop();
      timerRef.current = null;
    };
  }, [hasPin, locked, lockMinutes]);

  const setPin = useCallback(
    async (pin: string) => {
      const problem = pinProblem(pin);
      if (problem) throw new Error(problem);
      const next = await deps.hasher.hash(pin);
      await deps.settings.save({ pinHash: next, pinUserId: auth.user?.id });
      setHash(next);
    },
    [deps, auth.user],
  );

  const checkPin = useCallback(
    async (pin: string) => {
      const current = storedHash(deps.settings.get());
      if (!current) return true;
      const match = await deps.hasher.verify(pin, current);
      if (match) setLocked(false);
      return match;
    },
    [deps],
  );

  const removePin = useCallback(async () => {
    await deps.settings.save({ pinHash: undefined, pinUserId: undefined });
    setHash(null);
    setLocked(false);
  }, [deps]);

  const setLockMinutes = useCallback(
    async (minutes: number) => {
      const m = normalizeLockMinutes(minutes);
      setMinutes(m);
      await deps.settings.save({ lockMinutes: m });
    },
    [deps],
  );

  const value = useMemo<AppLockValue>(
    () => ({
      available: deps.insideShell,
      hasPin,
      locked,
      lockMinutes,
      lockNow,
      unlockNow,
      setPin,
      checkPin,
      removePin,
      setLockMinutes,
    }),
    [deps.insideShell, hasPin, locked, lockMinutes, lockNow, unlockNow, setPin, checkPin, removePin, setLockMinutes],
  );

  return (
    <AppLockContext.Provider value={value}>
      {children}
      {renderLock?.(value)}
    </AppLockContext.Provider>
  );
}
