import { useQuery } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { LocalAccounts, limiterMessage, sharedAttemptLimiter, type AttemptLimiter } from '../../../data/accounts';
import { businessApi, setPermissionTest } from '../../../data/cloud';
import { createNativeBridge, errorText } from '../../../data/native';
import { can as roleCan, type Role } from '../../../data/roles';
import { ensureAppSchema } from '../../../data/schema';
import { settingsStore, type Settings } from '../../../data/settings';
import { UsersRepo, type LocalUser } from '../../../data/store';
import { useAuth } from '../session/AuthProvider';
import { asBusiness } from '../session/session';
import type { StoreLink } from '../session/types';
import { useStore } from '../store/context';
import { useSync } from '../linked/SyncProvider';
import { holderRole, userHasRole, type BusinessRead } from './holder';
import { readStoredOperator, removeStoredOperator, writeStoredOperator } from './storage';

export interface OperatorRecord {
  id: string;
  name: string;
  role: Role;
}

export type OperatorResult = { ok: true } | { ok: false; message: string };

export interface OperatorContextValue {
  mode: 'offline' | 'linked';
  operator: OperatorRecord | null;
  holder: OperatorRecord | null;
  locals: LocalUser[];
  accounts: LocalAccounts | null;
  can: (permission: string) => boolean;
  switchTo: (userId: string, pin: string) => Promise<OperatorResult>;
  resetStaffPin: (approverId: string, approverPin: string, userId: string, newPin: string) => Promise<OperatorResult>;
  reload: () => Promise<void>;
  pending: boolean;
}

export const SIGN_IN_FIRST = 'Sign in first.';
export const WRONG_PIN = 'Wrong PIN.';
export const STORE_NOT_READY = 'The store is not ready.';
export const COULD_NOT_RESET_PIN = 'Could not reset the PIN.';
export const USE_SWITCH_USER = 'Use Switch user.';
export const USE_USERS_PAGE = 'Use the Users page.';

export function holderHasNoPin(name: string): string {
  return `${name} has no PIN on this computer. Sign out, then sign in with the account's password.`;
}

export const defaultOperatorContext: OperatorContextValue = Object.freeze({
  mode: 'linked',
  operator: null,
  holder: null,
  locals: [],
  accounts: null,
  can: () => true,
  switchTo: async () => ({ ok: false, message: '' }),
  resetStaffPin: async () => ({ ok: false, message: '' }),
  reload: async () => undefined,
  pending: false,
}) as OperatorContextValue;

const OperatorContext = createContext<OperatorContextValue>(defaultOperatorContext);

export function useOperator(): OperatorContextValue {
  return useContext(OperatorContext);
}

export interface OperatorDeps {
  settings: { get(): Settings };
  verify: (pin: string, hash: string) => Promise<boolean>;
  hasher: { hash(p: string): Promise<string>; verify(p: string, h: string): Promise<boolean> };
  // Every PIN typed for someone else goes through the one limiter the lock screen uses.
  limiter: AttemptLimiter;
}

function defaultDeps(): OperatorDeps {
  const bridge = createNativeBridge();
  return { settings: settingsStore, verify: (p, h) => bridge.hasher.verify(p, h), hasher: bridge.hasher, limiter: sharedAttemptLimiter };
}

export interface OperatorProviderProps {
  store?: StoreLink;
  children?: ReactNode;
  deps?: OperatorDeps;
}

function asRecord(u: { id: string; name: string; role: Role }): OperatorRecord {
  return { id: u.id, name: u.name, role: u.role };
}

export function OperatorProvider({ store: givenStore, children, deps: given }: OperatorProviderProps) {
  const storeValue = useStore();
  const store: StoreLink = givenStore ?? storeValue;
  const deps = useMemo(() => given ?? defaultDeps(), [given]);
  const auth = useAuth();
  const sync = useSync();
  const linked = store.mode !== 'offline';
  const user = linked ? auth.user : null;
  const withRole = userHasRole(user);

  const businessQuery = useQuery({
    queryKey: ['business'],
    queryFn: async () => asBusiness(await businessApi.get()),
    staleTime: 5 * 60_000,
    retry: 1,
    enabled: linked && withRole,
  });
  const read: BusinessRead = businessQuery.isSuccess
    ? { state: 'ok', business: businessQuery.data ?? null }
    : businessQuery.isError
      ? { state: 'failed' }
      : { state: 'loading' };
  const role = user ? holderRole(user, read) : null;
  const holder = useMemo<OperatorRecord | null>(
    () => (user && role ? { id: user.id, name: user.name || user.email || '', role } : null),
    [user, role],
  );

  const active = linked && sync.ready && !!sync.driver && !!user;
  const driver = active ? sync.driver : null;
  const accounts = useMemo(
    () => (driver ? new LocalAccounts({ repo: new UsersRepo(driver), hasher: deps.hasher, allowPin: true, limiter: deps.limiter }) : null),
    [driver, deps],
  );
  const [locals, setLocals] = useState<LocalUser[]>([]);
  const [localsRead, setLocalsRead] = useState(false);

  const reload = useCallback(async () => {
    if (!accounts || !driver) return;
    try {
      await ensureAppSchema(driver);
      setLocals(await accounts.listAll());
    } catch {
      setLocals([]);
    }
    setLocalsRead(true);
  }, [accounts, driver]);

  useEffect(() => {
    setLocals([]);
    setLocalsRead(false);
    if (accounts) void reload();
  }, [accounts, reload]);

  // The stored operator of this holder, read again when the holder changes.
  const [stored, setStored] = useState<{ holderId: string | null; operatorId: string | null }>({ holderId: null, operatorId: null });
  const userId = user?.id ?? null;
  useEffect(() => {
    setStored({ holderId: userId, operatorId: userId ? readStoredOperator(userId) : null });
  }, [userId]);

  const roleSettled = !user || role !== null;
  const pending = linked && (!roleSettled || (active && (stored.holderId !== userId || (!!stored.operatorId && !localsRead))));

  const storedAccount = stored.operatorId ? locals.find((l) => l.id === stored.operatorId && l.active) ?? null : null;
  useEffect(() => {
    if (!active || pending || !localsRead || !userId || !stored.operatorId || storedAccount) return;
    removeStoredOperator(userId);
    setStored({ holderId: userId, operatorId: null });
  }, [active, pending, localsRead, userId, stored.operatorId, storedAccount]);

  const operator = useMemo<OperatorRecord | null>(() => {
    if (!linked) return store.user ? asRecord(store.user) : null;
    if (pending) return null;
    if (storedAccount) return asRecord(storedAccount);
    return holder;
  }, [linked, store.user, pending, storedAccount, holder]);

  const engine = sync.engine;
  useEffect(() => {
    if (!linked || !engine) return;
    engine.setOperator(operator ? { ...operator } : null);
  }, [linked, engine, operator]);
  useEffect(() => () => engine?.setOperator(null), [engine]);

  const permissionRole: Role = operator?.role ?? (pending ? 'cashier' : 'owner');
  const can = useCallback(
    (permission: string) => (linked ? !pending && roleCan(permissionRole, permission) : store.can(permission)),
    [linked, pending, permissionRole, store],
  );

  const operatorRef = useRef(operator);
  operatorRef.current = operator;
  useEffect(() => {
    if (!active) return;
    setPermissionTest((p) => !!operatorRef.current && roleCan(operatorRef.current.role, p));
    return () => setPermissionTest(null);
  }, [active]);

  const checkHolderPin = useCallback(
    async (pin: string): Promise<OperatorResult> => {
      const wait = deps.limiter.waitMs();
      if (wait > 0) return { ok: false, message: limiterMessage(wait) };
      const hash = deps.settings.get().pinHash;
      if (typeof hash !== 'string' || !hash) return { ok: false, message: holderHasNoPin(holder?.name ?? '') };
      if (!(await deps.verify(pin, hash))) {
        deps.limiter.recordFailure();
        return { ok: false, message: WRONG_PIN };
      }
      deps.limiter.recordSuccess();
      return { ok: true };
    },
    [deps, holder],
  );

  const switchTo = useCallback(
    async (targetId: string, pin: string): Promise<OperatorResult> => {
      if (!linked) return { ok: false, message: USE_SWITCH_USER };
      if (!holder) return { ok: false, message: SIGN_IN_FIRST };
      try {
        if (targetId === holder.id) {
          const checked = await checkHolderPin(pin);
          if (!checked.ok) return checked;
          removeStoredOperator(holder.id);
          setStored({ holderId: holder.id, operatorId: null });
          return { ok: true };
        }
        if (!accounts) return { ok: false, message: STORE_NOT_READY };
        const wait = deps.limiter.waitMs();
        if (wait > 0) return { ok: false, message: limiterMessage(wait) };
        const result = await accounts.signIn(targetId, pin);
        if (!result.ok) {
          if (result.reason === 'wrong' || result.reason === 'locked') deps.limiter.recordFailure();
          return { ok: false, message: result.reason === 'wrong' ? WRONG_PIN : result.message };
        }
        deps.limiter.recordSuccess();
        writeStoredOperator(holder.id, targetId);
        setStored({ holderId: holder.id, operatorId: targetId });
        await reload();
        return { ok: true };
      } catch (e) {
        return { ok: false, message: errorText(e) };
      }
    },
    [linked, holder, accounts, checkHolderPin, deps, reload],
  );

  const resetStaffPin = useCallback(
    async (approverId: string, approverPin: string, targetId: string, newPin: string): Promise<OperatorResult> => {
      if (!linked) return { ok: false, message: USE_USERS_PAGE };
      if (!accounts || !holder) return { ok: false, message: STORE_NOT_READY };
      try {
        if (approverId === holder.id) {
          const checked = await checkHolderPin(approverPin);
          if (!checked.ok) return checked.message === holderHasNoPin(holder.name) ? { ok: false, message: WRONG_PIN } : checked;
          await accounts.resetPassword(targetId, newPin);
        } else {
          await accounts.resetByApprover(approverId, approverPin, targetId, newPin);
        }
        await reload();
        return { ok: true };
      } catch (e) {
        return { ok: false, message: errorText(e) || COULD_NOT_RESET_PIN };
      }
    },
    [linked, accounts, holder, checkHolderPin, reload],
  );

  const linkedValue = useMemo<OperatorContextValue>(
    () => ({ mode: 'linked', operator, holder, locals, accounts, can, switchTo, resetStaffPin, reload, pending }),
    [operator, holder, locals, accounts, can, switchTo, resetStaffPin, reload, pending],
  );

  const offlineValue = useMemo<OperatorContextValue>(
    () => ({
      mode: 'offline',
      operator,
      holder: operator,
      locals: [],
      accounts: store.accounts,
      can,
      switchTo: async () => ({ ok: false, message: USE_SWITCH_USER }),
      resetStaffPin: async () => ({ ok: false, message: USE_USERS_PAGE }),
      reload: async () => undefined,
      pending: false,
    }),
    [operator, store.accounts, can],
  );

  return <OperatorContext.Provider value={linked ? linkedValue : offlineValue}>{children}</OperatorContext.Provider>;
}
