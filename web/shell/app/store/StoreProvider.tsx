// Decides the computer's mode at start, opens and closes the offline store, keeps the signed-in
// local account and its idle lock, and holds the main window's close while a backup on close is due.
import { hashKey, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { IdleTimer, LocalAccounts, type SignInResult } from '../../../data/accounts';
import {
  BackupRunner,
  BackupScheduler,
  backupBeforeClose,
  backupWarning,
  closeBackupArmed,
  schedulerStateOf,
  type BackupWarning,
} from '../../../data/backup';
import type { ProductImporter } from '../../../data/catalogue';
import { setEngineOperator } from '../../../data/catalogue/hooks';
import { setExternalCloseHandler } from '../../../data/catalogue/quit';
import { cloud, registerLocalService, setCloudAccess } from '../../../data/cloud';
import { defaultLocalDataContext, type LocalDataContext } from '../../../data/engine';
import { databaseTurn, errorText, isInsideShell, setQueryScope, setStoreOpening } from '../../../data/native';
import { can as roleCan } from '../../../data/roles';
import {
  loadSettingsAtStart,
  normalizeLockMinutes,
  settingsLoadedAtStart,
  settingsStore,
  type InstallRecord,
  type StoreProfile,
} from '../../../data/settings';
import {
  AppMeta,
  asCloudBusiness,
  asCloudUser,
  checkRecoveryCode as checkCode,
  installMode,
  makeNewRecoveryCode,
  openOfflineStore,
  recoveryCheckDue as checkDue,
  keepStatistics,
  restoreFromBackup,
  settleInterruptedRestore,
  startWithStore,
  StoreKeyMissingError,
  StoreOpenError,
  storeNewRecoveryBlob,
  updateInstall,
  UsersRepo,
  type OpenStore,
  type Start,
  type StoreEnv,
} from '../../../data/store';
import { catalogueCode, importCode, linkCode } from '../later';
import { whenIdle } from '../frame/preload';
import { guardWindowClose } from '../shared/closeGuard';
import { burstInvalidator } from './burst';
import { startEnv } from './early';
import { StoreContext, type AppMode, type PendingSignIn, type SignedInUser, type StoreContextValue, type StoreProblem } from './context';

const WARNING_REFRESH_MS = 300_000;
// The check of every page of the store waits this long after the first sign-in of an opening (the
// first sales of a session never share the computer with it), then for a quiet moment; it is
// asked again this often while the store's reading connections are all busy.
const PAGE_CHECK_AFTER_MS = 120_000;
const PAGE_CHECK_RETRY_MS = 60_000;
const PAGE_CHECK_TRIES = 5;
const IDLE_EVENTS = ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart', 'pointerdown'] as const;

export const NO_RECOVERY_HERE =
  'This computer has no recovery information for the store. Restore a backup instead.';
export const CODE_OF_OTHER_STORE = 'That code belongs to a different store.';
export const NO_OWNER = 'This store has no owner account. Restore a backup instead.';
export const STORE_NOT_OPEN = 'The store is not open.';
export const ONLY_OWNER_REISSUES = 'Only the owner can make a new recovery code.';
export const CODE_GIVES_SAME_KEY =
  'That code gives the key this computer already has, so the key is not what stops the store from opening: the store file is damaged. Restore a backup.';

// Runs `fn` once the next frame has been painted, so that what the frame shows never waits for it.
function afterPaint(fn: () => void): void {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  requestAnimationFrame(() => setTimeout(fn, 0));
}

// Importing products is rare; its code arrives with the first import.
const importProducts: ProductImporter = (...args) => importCode.load().then((m) => m.importProductsOffline(...args));

// The offline store the start-up call had already opened when this provider first draws, with
// the install record and lock time that go with it: the provider then starts on that store, so
// the sign-in screen is the first screen drawn, with no loading screen and no extra passes before
// it. The effects below still take the same store in their usual turn and set up around it.
function openedBeforeFirstDraw(start: Start | null) {
  const opened = start?.opened;
  if (!opened || !settingsLoadedAtStart(settingsStore)) return null;
  const s = settingsStore.get();
  const inst = s.install;
  if (installMode(s) !== 'offline' || inst?.setupComplete !== true) return null;
  if (opened.path !== inst.dbName || opened.secret !== inst.secretName) return null;
  // As the start's own effect does, before anything drawn could reach for the cloud.
  setCloudAccess(false);
  return { install: inst, lockMinutes: s.lockMinutes, store: opened.store };
}

function problemOf(e: unknown): StoreProblem {
  if (e instanceof StoreKeyMissingError) return { kind: 'key-missing', message: e.message };
  if (e instanceof StoreOpenError) return { kind: e.kind, message: e.message };
  return { kind: 'other', message: errorText(e) };
}

export function StoreProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const env = useMemo<StoreEnv>(startEnv, []);
  // Inside the shell the page starts with one native call that reads the settings and opens the
  // store they name; made while this provider first renders, before any screen asks for settings.
  const [start] = useState<Start | null>(() => (isInsideShell() ? startWithStore(env, settingsStore) : null));
  const [first] = useState(() => openedBeforeFirstDraw(start));
  const [loading, setLoading] = useState(!first);
  const [mode, setMode] = useState<AppMode>(first ? 'offline' : 'start');
  const [install, setInstall] = useState<InstallRecord | null>(first?.install ?? null);
  const [lockMinutes, setLockMinutesState] = useState(() => normalizeLockMinutes(first?.lockMinutes));
  const [store, setStore] = useState<OpenStore | null>(first?.store ?? null);
  const [problem, setProblem] = useState<StoreProblem | null>(null);
  const [user, setUser] = useState<SignedInUser | null>(null);
  const [locked, setLocked] = useState(false);
  const [cloudChosen, setCloudChosen] = useState(false);
  const [linkBusy, setLinkBusy] = useState(false);
  const [linkFinished, setLinkFinished] = useState(false);
  const [openRound, setOpenRound] = useState(0);
  // The opened store whose pages were found not to read, or null.
  const [damagedStore, setDamagedStore] = useState<OpenStore | null>(null);
  const pagesChecked = useRef<OpenStore | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const startRef = useRef<Start | null>(start);
  const pending = useRef<PendingSignIn | null>(null);
  const storeRef = useRef<OpenStore | null>(first?.store ?? null);
  const stopOpen = useRef<(() => void) | null>(null);

  const runner = useMemo(() => new BackupRunner(env.settings, env.bridge), [env]);
  const reloadInstall = useCallback(() => setInstall(env.settings.get().install ?? null), [env]);

  // ---- mode at start
  useEffect(() => {
    let live = true;
    void loadSettingsAtStart(settingsStore).then(
      async (loaded) => {
        // A restore the last run did not finish is settled before any store is opened.
        const s = (await settleInterruptedRestore(env).catch(() => false)) ? settingsStore.get() : loaded;
        if (!live) return;
        const m = installMode(s);
        setMode(m === 'start-screen' ? 'start' : m);
        setInstall(s.install ?? null);
        setLockMinutesState(normalizeLockMinutes(s.lockMinutes));
        if (m === 'offline') setCloudAccess(false);
        setLoading(false);
      },
      () => live && setLoading(false),
    );
    return () => {
      live = false;
    };
  }, [env]);

  const accounts = useMemo(
    () => (store ? new LocalAccounts({ repo: new UsersRepo(store.driver), hasher: env.bridge.hasher }) : null),
    [store, env],
  );

  // ---- opening and closing, in turn with every other store this window opens
  const closeStore = useCallback(async (open: OpenStore | null, cleanups: Array<() => void>) => {
    for (const c of cleanups) c();
    registerLocalService(null);
    if (!open) return;
    try {
      await env.bridge.closeGuardSet(false);
    } catch {
      // the window then closes at once, which is what no guard means
    }
    try {
      await env.bridge.dbClose();
    } catch {
      // nothing more to tidy
    }
  }, [env]);

  const dbName = install?.dbName;
  const secretName = install?.secretName;
  const setupComplete = install?.setupComplete === true;
  const wantsStore = mode === 'offline' && setupComplete && isInsideShell();

  useEffect(() => {
    if (!wantsStore) return;
    // The first opening takes the store the start-up call already opened when it is the same one.
    const openNow = async () => {
      const inst = env.settings.get().install;
      const started = startRef.current ? await startRef.current.store : null;
      startRef.current = null;
      if (started && started.path === inst?.dbName && started.secret === inst?.secretName) return started.open;
      return openOfflineStore(env, inst);
    };
    let cancelled = false;
    const cleanups: Array<() => void> = [];
    let opened: OpenStore | null = null;
    setStoreOpening(true);
    void databaseTurn(async () => {
      if (cancelled) return;
      setProblem(null);
      try {
        const open = await openNow();
        if (cancelled) {
          await closeStore(open, []);
          return;
        }
        opened = open;
        const burst = burstInvalidator(
          (key, except) => {
            const skip = new Set(except.map((k) => hashKey(k)));
            // By the key itself: the cache's own hashes carry the scope in front.
            void queryClient.invalidateQueries({ queryKey: key, predicate: (q) => !skip.has(hashKey(q.queryKey)) });
          },
          undefined,
          (key, data) => queryClient.setQueryData(key, data),
        );
        cleanups.push(open.engine.subscribe(burst.notice), burst.stop);
        const scheduler = new BackupScheduler({
          state: () => schedulerStateOf(env.settings.get().install),
          run: async () => {
            const r = await runner.run('auto');
            setInstall(env.settings.get().install ?? null);
            if (!r.ok) throw new Error(r.error);
          },
        });
        scheduler.start();
        cleanups.push(() => scheduler.stop(), keepStatistics(open.driver));
        const inst = env.settings.get().install;
        if (open.keyCheck && inst?.keyCheck !== open.keyCheck) void updateInstall(env.settings, { keyCheck: open.keyCheck });
        storeRef.current = open;
        setStore(open);
      } catch (e) {
        if (!cancelled) setProblem(problemOf(e));
      }
    });
    stopOpen.current = () => {
      cancelled = true;
    };
    return () => {
      cancelled = true;
      void databaseTurn(async () => {
        const open = opened;
        opened = null;
        if (storeRef.current === open) storeRef.current = null;
        setStore((s) => (s === open ? null : s));
        await closeStore(open, cleanups);
      });
    };
  }, [wantsStore, dbName, secretName, openRound, env, runner, closeStore, queryClient]);

  const retryOpen = useCallback(() => setOpenRound((n) => n + 1), []);

  // ---- the local service for the signed-in person
  useEffect(() => {
    if (!store || !user) {
      registerLocalService(null);
      if (store) setEngineOperator(store.engine, null);
      if (mode === 'offline' && isInsideShell() && setupComplete) setStoreOpening(true);
      return;
    }
    setEngineOperator(store.engine, { id: user.id, name: user.name, role: user.role });
    const register = ({ OfflineCatalogueService, guardForRole }: typeof import('../../../data/catalogue')) => {
      const service = new OfflineCatalogueService({
        engine: store.engine,
        creatorName: () => user.name,
        business: () => asCloudBusiness(store.identity.storeId, store.identity.profile, store.identity.createdAt),
        importer: importProducts,
      });
      registerLocalService(guardForRole(service, user.role) as never);
    };
    // Signing in waits for the service's code, so it is here already and the frame's first reads
    // find the service in the same pass.
    return catalogueCode.whenLoaded(register, (e) => console.error('The catalogue could not be loaded', e));
  }, [store, user, mode, setupComplete]);

  // ---- signing in
  const adoptUser = useCallback(
    async (found: SignedInUser, open: OpenStore) => {
      setUser(found);
      setLocked(false);
      setQueryScope({ userId: found.id, businessId: open.identity.storeId });
      // The offline copies are for a later start without the store. The file is written (and
      // synced) once the frame is drawn and the page is quiet, so the first page's own calls to
      // the computer never queue behind it.
      const keepCopies = () => {
        const cache = env.settings.get().cache ?? {};
        const business = asCloudBusiness(open.identity.storeId, open.identity.profile, open.identity.createdAt);
        void env.settings
          .save({
            cache: {
              ...cache,
              me: asCloudUser({ ...found, passwordHash: '', active: true, failedCount: 0, lockedUntil: null }),
              [cloud.cacheKey('business', true)]: business,
            },
          })
          .catch(() => undefined);
      };
      afterPaint(() => whenIdle(keepCopies));
    },
    [env],
  );

  const signIn = useCallback(
    async (userId: string, password: string): Promise<SignInResult> => {
      const open = storeRef.current;
      if (!open || !accounts) return { ok: false, reason: 'unknown', message: 'The store is not open yet.' };
      // The frame's service code arrives while the password is checked.
      const [result] = await Promise.all([accounts.signIn(userId, password), catalogueCode.load().catch(() => null)]);
      if (result.ok) {
        const u = result.user;
        await adoptUser({ id: u.id, name: u.name, username: u.username, role: u.role, createdAt: u.createdAt }, open);
      }
      return result;
    },
    [accounts, adoptUser],
  );

  const signOut = useCallback(() => {
    setUser(null);
    setLocked(false);
    setQueryScope({ userId: null, businessId: null });
    queryClient.clear();
  }, [queryClient]);

  const unlock = useCallback(
    async (password: string): Promise<SignInResult> => {
      if (!storeRef.current || !user || !accounts) return { ok: false, reason: 'unknown', message: 'Sign in again.' };
      const result = await accounts.signIn(user.id, password);
      if (result.ok) setLocked(false);
      return result;
    },
    [accounts, user],
  );

  const lockNow = useCallback(() => {
    if (user) setLocked(true);
  }, [user]);

  // The wizard hands over the owner's password once, to sign in as soon as the store is open.
  useEffect(() => {
    const want = pending.current;
    if (!want || !store || !accounts || user) return;
    pending.current = null;
    void (async () => {
      const found = await new UsersRepo(store.driver).getByUsername(want.username).catch(() => null);
      if (!found || found.role !== 'owner') return;
      await signIn(found.id, want.password);
    })();
  }, [store, accounts, user, signIn]);

  // ---- idle lock
  useEffect(() => {
    if (!user || locked) return;
    const timer = new IdleTimer(lockMinutes, {
      now: () => Date.now(),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      onIdle: () => setLocked(true),
    });
    const touch = () => timer.touch();
    for (const name of IDLE_EVENTS) window.addEventListener(name, touch, { passive: true });
    timer.start();
    return () => {
      timer.stop();
      for (const name of IDLE_EVENTS) window.removeEventListener(name, touch);
    };
  }, [user, locked, lockMinutes]);

  const setLockMinutes = useCallback(
    async (minutes: number) => {
      const m = normalizeLockMinutes(minutes);
      setLockMinutesState(m);
      await env.settings.save({ lockMinutes: m });
    },
    [env],
  );

  // ---- the check of every page
  // The door reads only a store's first and last pages. Every page in use is read once someone has
  // signed in and the page is quiet, on a reading connection of the store's own, so the till never
  // waits for it. A damaged store stays open, for the shop to take out what it can or restore over.
  const signedIn = !!user;
  useEffect(() => {
    if (!store || !signedIn || pagesChecked.current === store) return;
    let stopped = false;
    let cancelIdle: () => void = () => undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = (left: number) => {
      cancelIdle = whenIdle(() => {
        void env.bridge.dbCheck().then(
          (answer) => {
            if (stopped || storeRef.current !== store) return;
            if (answer === null) {
              if (left > 1) timer = setTimeout(() => attempt(left - 1), PAGE_CHECK_RETRY_MS);
              return;
            }
            pagesChecked.current = store;
            if (!answer.whole) setDamagedStore(store);
          },
          () => undefined,
        );
      });
    };
    timer = setTimeout(() => attempt(PAGE_CHECK_TRIES), PAGE_CHECK_AFTER_MS);
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      cancelIdle();
    };
  }, [store, signedIn, env]);
  const damaged = !!store && damagedStore === store;

  // ---- backup warning
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), WARNING_REFRESH_MS);
    return () => clearInterval(t);
  }, []);
  const backupWarn = useMemo<BackupWarning | null>(() => {
    if (mode !== 'offline' || !install) return null;
    const last = install.lastBackup;
    return backupWarning({
      lastSuccessAt: install.lastSuccessfulBackupAt ?? null,
      createdAt: install.createdAt ?? null,
      lastFailure: last && last.ok === false ? { at: last.at, error: last.error } : null,
      damaged,
      now,
    });
  }, [mode, install, now, damaged]);

  // ---- closing the main window
  const armed = mode === 'offline' && closeBackupArmed(install, !!store);
  useEffect(() => {
    if (!armed) return;
    setExternalCloseHandler(true);
    const lower = guardWindowClose(env.bridge, () => backupBeforeClose(runner, env.settings.get().install, { now: Date.now() }));
    return () => {
      lower();
      setExternalCloseHandler(false);
    };
  }, [armed, env, runner]);

  // ---- mode changes
  const startOffline = useCallback(async () => {
    setCloudAccess(false);
    const next = await updateInstall(env.settings, { mode: 'offline' });
    setInstall(next);
    setMode('offline');
  }, [env]);

  const setupFinished = useCallback((next: InstallRecord, pendingSignIn?: PendingSignIn | null) => {
    pending.current = pendingSignIn ?? null;
    setInstall(next);
    setMode('offline');
  }, []);

  const confirmLinkedMode = useCallback(async () => {
    if (env.settings.get().install?.mode !== 'linked') await updateInstall(env.settings, { mode: 'linked' });
    setInstall(env.settings.get().install ?? null);
    setCloudAccess(true);
    setMode('linked');
  }, [env]);

  const completeLink = useCallback(
    async (businessId: string, takeOver?: () => Promise<void>) => {
      const deviceId = storeRef.current?.engine.deviceId ?? env.settings.get().install?.deviceId;
      if (!deviceId) throw new Error('This store is not open.');
      const { switchToLinked } = await linkCode.load();
      stopOpen.current?.();
      await switchToLinked(env.settings, businessId, deviceId);
      setCloudAccess(true);
      // The store is linked on disk whatever happens now: a sign-in that cannot be taken over leaves
      // the linked store at the cloud sign-in, and the failure is told after the switch.
      let notTaken: { error: unknown } | null = null;
      try {
        await takeOver?.();
      } catch (error) {
        notTaken = { error };
      }
      setLinkFinished(true);
      setUser(null);
      setLocked(false);
      queryClient.clear();
      setInstall(env.settings.get().install ?? null);
      setMode('linked');
      if (notTaken) throw notTaken.error;
    },
    [env, queryClient],
  );
  const leaveFinishedLink = useCallback(() => setLinkFinished(false), []);

  const updateProfile = useCallback(
    async (profile: StoreProfile) => {
      const open = storeRef.current;
      if (!open) throw new Error(STORE_NOT_OPEN);
      await new AppMeta(open.driver).setJson('store_profile', profile);
      open.identity.profile = profile;
      const next = await updateInstall(env.settings, { store: profile });
      setInstall(next);
      void queryClient.invalidateQueries({ queryKey: ['business'] });
    },
    [env, queryClient],
  );

  // ---- restore and recovery
  const restore = useCallback(
    async ({ path, passphrase, fresh, beforeReplace }: Parameters<StoreContextValue['restore']>[0]) => {
      // Before anything is closed: a safety step that fails leaves the store, and the screen that
      // asked, as they were, so the screen can say why nothing happened.
      const before = beforeReplace ? await beforeReplace() : undefined;
      let keptAside: string | null = null;
      try {
        stopOpen.current?.();
        setStore(null);
        await databaseTurn(async () => {
          if (storeRef.current) {
            const open = storeRef.current;
            storeRef.current = null;
            await closeStore(open, []);
          }
        });
        const next = await restoreFromBackup(env, path, passphrase, {
          fresh,
          keepReplaced: !!before?.keepReplaced,
          keptAside: (name) => {
            keptAside = name;
          },
        });
        setCloudAccess(false);
        setUser(null);
        setLocked(false);
        queryClient.clear();
        setInstall(next);
        setMode('offline');
      } finally {
        setOpenRound((n) => n + 1);
      }
      return { keptAside };
    },
    [env, closeStore, queryClient],
  );

  const unlockWithRecoveryCode = useCallback(
    async (code: string) => {
      const inst = env.settings.get().install;
      const blob = inst?.recoveryBlob ?? storeRef.current?.identity.recoveryBlob;
      if (!blob || !inst?.secretName) throw new Error(NO_RECOVERY_HERE);
      const key = await env.bridge.recoveryUnwrap(code, blob);
      // The code can only put a key back; when it is the key already here, the file is at fault.
      const here = await env.bridge.secretGet(inst.secretName).catch(() => null);
      if (here && here.toLowerCase() === key.toLowerCase()) throw new Error(CODE_GIVES_SAME_KEY);
      await env.bridge.secretSet(inst.secretName, key);
      setOpenRound((n) => n + 1);
    },
    [env],
  );

  const resetOwnerWithRecoveryCode = useCallback(
    async (code: string, newPassword: string) => {
      const open = storeRef.current;
      if (!open || !accounts) throw new Error(STORE_NOT_OPEN);
      const inst = env.settings.get().install;
      const blob = inst?.recoveryBlob ?? open.identity.recoveryBlob;
      if (!blob) throw new Error(NO_RECOVERY_HERE);
      // A mistyped code fails to unwrap and keeps its own message, so the screen can say the code
      // is not right; only a code that opens some other key belongs to a different store.
      const { matchesKeychain } = await checkCode(env, code, { ...inst, recoveryBlob: blob });
      if (!matchesKeychain) throw new Error(CODE_OF_OTHER_STORE);
      const owner = (await new UsersRepo(open.driver).list()).find((u) => u.role === 'owner');
      if (!owner) throw new Error(NO_OWNER);
      await accounts.resetOwnerAfterRecovery(owner.id, newPassword);
    },
    [env, accounts],
  );

  const startRecoveryReissue = useCallback(
    async (password: string) => {
      const open = storeRef.current;
      if (!open || !user || !accounts) throw new Error(STORE_NOT_OPEN);
      if (user.role !== 'owner') throw new Error(ONLY_OWNER_REISSUES);
      const check = await accounts.signIn(user.id, password);
      if (!check.ok) throw new Error(check.message);
      return makeNewRecoveryCode(env, env.settings.get().install);
    },
    [env, user, accounts],
  );

  const finishRecoveryReissue = useCallback(
    async (blob: string) => {
      const open = storeRef.current;
      if (!open) throw new Error(STORE_NOT_OPEN);
      const next = await storeNewRecoveryBlob(env, blob, (b) => new AppMeta(open.driver).set('recovery_blob', b));
      setInstall(next);
    },
    [env],
  );

  const checkRecoveryCode = useCallback(
    async (code: string) => {
      const inst = env.settings.get().install;
      const blob = inst?.recoveryBlob ?? storeRef.current?.identity.recoveryBlob;
      if (!blob) throw new Error('This computer has no recovery information for the store.');
      let ok = false;
      try {
        ok = (await checkCode(env, code, { ...inst, recoveryBlob: blob })).matchesKeychain;
      } catch {
        ok = false;
      }
      if (ok) {
        const { recoveryCheckLaterAt: _later, ...rest } = env.settings.get().install ?? {};
        void _later;
        await env.settings.save({ install: { ...rest, recoveryCheckedAt: new Date().toISOString() } });
        reloadInstall();
      }
      return ok;
    },
    [env, reloadInstall],
  );

  const recoveryCheckLater = useCallback(async () => {
    await updateInstall(env.settings, { recoveryCheckLaterAt: new Date().toISOString() });
    reloadInstall();
  }, [env, reloadInstall]);

  const can = useCallback(
    (permission: string) => (mode === 'offline' ? roleCan(user?.role ?? null, permission) : true),
    [mode, user],
  );

  const value = useMemo<StoreContextValue>(() => {
    const business = store
      ? asCloudBusiness(store.identity.storeId, store.identity.profile, store.identity.createdAt)
      : null;
    const offlineValue: LocalDataContext | null =
      mode === 'offline'
        ? {
            ...defaultLocalDataContext,
            supported: true,
            phase: store ? 'ready' : problem ? 'error' : 'opening',
            ready: !!store,
            error: problem?.message ?? null,
            engine: store?.engine ?? null,
            driver: store?.driver ?? null,
            retry: retryOpen,
            deviceId: store?.identity.deviceId ?? null,
            storeId: store?.identity.storeId ?? null,
            mode: 'offline',
          }
        : null;
    return {
      loading,
      mode,
      native: env.bridge,
      settings: env.settings,
      makeDriver: env.makeDriver,
      install,
      needsSetup: mode === 'offline' && !setupComplete,
      store,
      problem,
      retryOpen,
      accounts,
      user,
      signedIn: !!user && !!store,
      authUser: user
        ? asCloudUser({ ...user, passwordHash: '', active: true, failedCount: 0, lockedUntil: null })
        : null,
      authBusiness: business,
      signIn,
      signOut,
      locked,
      lockNow,
      unlock,
      lockMinutes,
      setLockMinutes,
      can,
      cloudChosen,
      chooseCloud: () => setCloudChosen(true),
      backToStart: () => setCloudChosen(false),
      startOffline,
      setupFinished,
      reloadInstall,
      confirmLinkedMode,
      backup: store ? runner : null,
      backupWarn,
      runBackup: async (reason, password, folder) => {
        const r = await runner.run(reason, password, folder);
        reloadInstall();
        return r;
      },
      restore,
      unlockWithRecoveryCode,
      resetOwnerWithRecoveryCode,
      startRecoveryReissue,
      finishRecoveryReissue,
      recoveryCheckDue: mode === 'offline' && user?.role === 'owner' && checkDue(install, now),
      checkRecoveryCode,
      recoveryCheckLater,
      linkBusy,
      setLinkBusy,
      completeLink,
      linkFinished,
      leaveFinishedLink,
      updateProfile,
      offlineValue,
    };
  }, [
    loading, mode, env, install, setupComplete, store, problem, retryOpen, accounts, user, signIn, signOut, locked,
    lockNow, unlock, lockMinutes, setLockMinutes, can, cloudChosen, startOffline, setupFinished, reloadInstall,
    confirmLinkedMode, runner, backupWarn, restore, unlockWithRecoveryCode, resetOwnerWithRecoveryCode,
    startRecoveryReissue, finishRecoveryReissue, now, checkRecoveryCode, recoveryCheckLater, linkBusy, completeLink,
    linkFinished, leaveFinishedLink, updateProfile,
  ]);

  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}
