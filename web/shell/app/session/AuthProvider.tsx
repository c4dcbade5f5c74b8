import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { authApi } from '../../../data/cloud';
import { connectivity, createNativeBridge, isInsideShell } from '../../../data/native';
import { currentApiBase, loadSettingsAtStart, settingsLoadedAtStart, setApiUrl as saveApiUrl, settingsStore } from '../../../data/settings';
import {
  adoptSessionSteps,
  asBusiness,
  asBusinesses,
  asUser,
  cachePatch,
  loginSession,
  logoutSteps,
  OFFLINE_STORE_LOGIN,
  recheckSession,
  restoreSession,
  SIGNED_OUT,
  USE_AUTH_OUTSIDE,
  type SessionDeps,
  type SessionState,
} from './session';
import { removeStoredOperator } from '../operator/storage';
import { useStore } from '../store/context';
import type { CloudBusiness, SessionContextValue, SessionTokens, StoreLink } from './types';

const AuthContext = createContext<SessionContextValue | null>(null);

export function useAuth(): SessionContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error(USE_AUTH_OUTSIDE);
  return value;
}

// For pieces that also live outside a session (the account menu of an offline store).
export function useOptionalAuth(): SessionContextValue | null {
  return useContext(AuthContext);
}

function defaultDeps(): SessionDeps {
  const bridge = createNativeBridge();
  return {
    settings: settingsStore,
    api: authApi,
    hashPassword: isInsideShell() ? (password) => bridge.hasher.hash(password) : null,
  };
}

export interface AuthProviderProps {
  // The store provider's value unless a test hands in its own.
  store?: StoreLink;
  children?: ReactNode;
  // Tests hand in their own settings and endpoints.
  deps?: SessionDeps;
}

export function AuthProvider({ store: givenStore, children, deps: given }: AuthProviderProps) {
  const storeValue = useStore();
  const store: StoreLink = givenStore ?? storeValue;
  const deps = useMemo(() => given ?? defaultDeps(), [given]);
  const [session, setSession] = useState<SessionState>(SIGNED_OUT);
  // An offline store has no session to restore: once the settings are in, there is nothing to wait for.
  const [loading, setLoading] = useState(() => store.loading || store.mode !== 'offline' || !settingsLoadedAtStart());
  const [apiBaseUrl, setApiBaseUrl] = useState(currentApiBase());
  const [justCreated, setJustCreated] = useState(false);
  const started = useRef(false);
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const storeRef = useRef(store);
  storeRef.current = store;

  // Start-up, once the store provider knows the mode.
  useEffect(() => {
    if (store.loading || started.current) return;
    started.current = true;
    let live = true;
    void (async () => {
      try {
        await loadSettingsAtStart();
        if (live) setApiBaseUrl(currentApiBase());
        if (store.mode === 'offline') return;
        const restored = await restoreSession(deps);
        if (live) setSession(restored);
      } catch (e) {
        console.warn('Could not restore the session:', e);
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [store.loading, store.mode, deps]);

  // A session kept from cached data is confirmed as soon as the server answers again.
  useEffect(() => {
    if (!session.sessionOffline) return;
    let busy = false;
    const check = async () => {
      if (busy || !connectivity.isOnline()) return;
      busy = true;
      try {
        const next = await recheckSession(deps, sessionRef.current);
        if (next && sessionRef.current.sessionOffline) setSession(next);
      } finally {
        busy = false;
      }
    };
    void check();
    const stop = connectivity.subscribe((online) => {
      if (online) void check();
    });
    return stop;
  }, [session.sessionOffline, deps]);

  const login = useCallback(
    async (email: string, password: string, code?: string | null) => {
      if (storeRef.current.mode === 'offline') throw new Error(OFFLINE_STORE_LOGIN);
      const step = await loginSession(deps, email, password, code);
      if ('twoFactor' in step) return { twoFactor: step.twoFactor };
      setSession(step.state);
      setJustCreated(false);
      await storeRef.current.confirmLinkedMode();
      return {};
    },
    [deps],
  );

  const logout = useCallback(
    async (options: { forgotPin?: boolean } = {}) => {
      const holderId = sessionRef.current.user?.id;
      await logoutSteps(deps, options);
      if (holderId) removeStoredOperator(holderId);
      setSession(SIGNED_OUT);
      setJustCreated(false);
    },
    [deps],
  );

  const setBusiness = useCallback(
    async (business: CloudBusiness) => {
      const b = asBusiness(business);
      if (!b) return;
      setSession((s) => ({ ...s, business: b }));
      await deps.settings.save({ businessId: b.id });
    },
    [deps],
  );

  const setApiUrl = useCallback(async (url: string) => {
    await saveApiUrl(url);
    setApiBaseUrl(currentApiBase());
  }, []);

  const refreshUser = useCallback(async () => {
    const user = asUser(await deps.api.me());
    if (user) setSession((s) => ({ ...s, user }));
  }, [deps]);

  const adoptSession = useCallback(
    async (tokens: SessionTokens, business: CloudBusiness) => {
      const b = asBusiness(business);
      if (!b) throw new Error('No business to take over.');
      setSession(await adoptSessionSteps(deps, tokens, b));
    },
    [deps],
  );

  const completeBusinessSetup = useCallback(async () => {
    const list = asBusinesses(await deps.api.businessesFresh());
    if (list) await deps.settings.save(cachePatch(deps.settings.get(), { businesses: list }));
    const first = list?.business[0];
    if (first) {
      await deps.settings.save({ businessId: first.id });
      setJustCreated(true);
      setSession((s) => ({ ...s, business: first }));
    }
    try {
      const user = asUser(await deps.api.me());
      if (user) setSession((s) => ({ ...s, user }));
    } catch {
      // The business is made; the account record catches up on the next read.
    }
  }, [deps]);

  const finishOnboarding = useCallback(() => setJustCreated(false), []);

  const linkedValue = useMemo<SessionContextValue>(
    () => ({
      mode: store.mode,
      isAuthenticated: session.isAuthenticated,
      isLoading: loading || store.loading,
      sessionOffline: session.sessionOffline,
      needsOnlineSignIn: session.needsOnlineSignIn,
      user: session.user,
      business: session.business,
      apiBaseUrl,
      needsOnboarding:
        session.isAuthenticated && !session.sessionOffline && (session.business === null || justCreated),
      login,
      logout,
      setBusiness,
      setApiUrl,
      refreshUser,
      adoptSession,
      completeBusinessSetup,
      finishOnboarding,
    }),
    [store.mode, store.loading, session, loading, apiBaseUrl, justCreated, login, logout, setBusiness, setApiUrl, refreshUser, adoptSession, completeBusinessSetup, finishOnboarding],
  );

  // An offline store fills the same shape from the local sign-in.
  const offlineValue = useMemo<SessionContextValue>(
    () => ({
      ...linkedValue,
      isAuthenticated: store.signedIn,
      isLoading: loading || store.loading,
      sessionOffline: false,
      needsOnlineSignIn: false,
      user: asUser(store.authUser),
      business: asBusiness(store.authBusiness),
      needsOnboarding: false,
      login: async () => {
        throw new Error(OFFLINE_STORE_LOGIN);
      },
      logout: async () => {
        await store.signOut();
      },
      refreshUser: async () => undefined,
    }),
    [linkedValue, store.signedIn, store.loading, store.authUser, store.authBusiness, store.signOut, loading],
  );

  return <AuthContext.Provider value={store.mode === 'offline' ? offlineValue : linkedValue}>{children}</AuthContext.Provider>;
}
