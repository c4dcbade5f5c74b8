// The application around the business screens: sidebar, content, redirects, the cashier's
// till-only layout, notices, the sign-out question and the keyboard shortcuts.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useLocation } from 'react-router-dom';
import type { Role } from '../../../data/roles';
import { BusinessLogo, Button, Dialog, LoadingScreen, Notice, ShortcutsDialog } from '../../ui';
import { AccountMenu } from '../lock';
import { SyncStatusItem } from '../sync-status/SyncStatusItem';
import { useSync } from '../linked';
import { useOperator } from '../operator';
import { useAuth } from '../session';
import { useShift } from '../shift';
import { useStore } from '../store';
import { filterNav, settingsItems, TILL_PATHS, type StoreMode } from '../routes';
import type { ScreenMap } from '../screens';
import { useGlobalShortcuts, useModifierHold } from '../shortcuts/useGlobalShortcuts';
import { CrashProbe } from '../testing/CrashProbe';
import { usePreloadScreens } from './preload';
import { RouteView } from './RouteView';
import { SettingsFrameContext } from './settingsFrame';
import { SettingsNav } from './SettingsNav';
import { Sidebar } from './Sidebar';
import { useStoredCollapsed } from './sidebarState';
import styles from './AppShell.module.css';
import { useFindOnArrival } from './useFindOnArrival';

export interface AppShellProps {
  screens: ScreenMap;
  firstDownload?: ComponentType<{ onDone?: () => void }>;
}

function useFirstDownload(mode: StoreMode): { show: boolean; finishing: boolean; done: () => void } {
  const sync = useSync();
  const auth = useAuth();
  const latch = useRef(false);
  const [, rerender] = useState(0);
  const businessId = auth.business?.id ?? null;
  const wanted = mode === 'linked' && sync.supported && !sync.onlineOnly && !!businessId;
  if (!businessId || sync.onlineOnly) latch.current = false;
  if (wanted && !sync.ready && sync.phase === 'first-sync') latch.current = true;
  const finishing = wanted && sync.ready && latch.current;
  const done = useCallback(() => {
    latch.current = false;
    rerender((n) => n + 1);
  }, []);
  return { show: wanted && (!sync.ready || finishing), finishing, done };
}

export function AppShell({ screens, firstDownload: FirstDownload }: AppShellProps) {
  const store = useStore();
  const operator = useOperator();
  const auth = useAuth();
  const sync = useSync();
  const shift = useShift();
  const location = useLocation();
  const path = location.pathname;
  const mode: StoreMode = store.mode === 'offline' ? 'offline' : 'linked';
  const download = useFirstDownload(mode);

  const role: Role | null = mode === 'offline' ? store.user?.role ?? null : operator.operator?.role ?? null;
  const restricted = mode === 'offline' || (!!operator.operator && operator.operator.role !== 'owner');
  const limitRole: Role | null = mode === 'offline' ? role : restricted ? role : null;
  const can = mode === 'offline' ? store.can : operator.can;
  const groups = useMemo(() => filterNav({ mode, restricted, can }), [mode, restricted, can]);
  const cashier = role === 'cashier';
  // A cashier's layout holds the till alone, so no settings page is theirs to open.
  const visibleSettings = useMemo(() => (cashier ? [] : settingsItems(groups)), [groups, cashier]);

  const [collapsed, , toggleStored] = useStoredCollapsed();
  const [tillCollapsed, setTillCollapsed] = useState(true);
  const who = mode === 'offline' ? store.user?.id : operator.operator?.id;
  useEffect(() => setTillCollapsed(true), [who]);
  const toggleSidebar = useCallback(() => {
    if (cashier) setTillCollapsed((c) => !c);
    else toggleStored();
  }, [cashier, toggleStored]);

  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  useGlobalShortcuts({ toggleSidebar, openShortcuts: () => setShortcutsOpen(true) });
  useModifierHold();
  useFindOnArrival();
  usePreloadScreens(screens);

  const atTill = !download.show && TILL_PATHS.has(path);
  useEffect(() => shift.setAtTill(atTill), [shift, atTill]);

  const [askSignOut, setAskSignOut] = useState(false);
  const pending = sync.status?.pending ?? 0;
  const signOut = useCallback(() => {
    shift.guardLeave('signout', () => {
      if (mode === 'offline') store.signOut();
      else if (pending > 0) setAskSignOut(true);
      else void auth.logout();
    });
  }, [shift, mode, store, pending, auth]);

  if (download.show && FirstDownload) {
    return <FirstDownload onDone={download.finishing ? download.done : undefined} />;
  }
  if (mode === 'linked' && operator.pending) return <LoadingScreen label="Opening your store…" />;

  const businessName =
    (mode === 'offline' ? store.install?.store?.name : (auth.business?.name as string | undefined)) ?? null;
  const inSettings = visibleSettings.find((i) => path === i.to || path.startsWith(i.to + '/'));
  const settingsFrame = inSettings ? { nav: <SettingsNav items={visibleSettings} path={path} mode={mode} /> } : null;

  const routeInput = { mode, role: limitRole, linkInProgress: store.linkBusy || store.linkFinished };
  const content: ReactNode = <RouteView path={path} search={location.search} screens={screens} {...routeInput} />;

  const sidebarGroups = cashier ? [{ items: groups[0]?.items.filter((i) => i.to === '/pos') ?? [] }] : groups;
  const shownCollapsed = cashier ? tillCollapsed : collapsed;
  const photo = (mode === 'offline' ? store.authBusiness : auth.business)?.profile_photo_url;

  return (
    <div className={styles.shell}>
      <Sidebar
        businessName={businessName}
        logo={<BusinessLogo src={typeof photo === 'string' ? photo : null} size={36} />}
        groups={sidebarGroups}
        path={path}
        collapsed={shownCollapsed}
        onToggle={toggleSidebar}
        tillOnly={cashier}
        status={<SyncStatusItem collapsed={shownCollapsed} />}
        account={
          <AccountMenu
            collapsed={shownCollapsed}
            onSignOut={signOut}
            businessName={businessName}
            settingsItems={visibleSettings}
          />
        }
      />
      <main className={styles.content}>
        {store.linkBusy && (
          <div className={styles.banner}>
            <Notice tone="warning" role="alert">
              Linking to the cloud is running. Please keep Vorna open and wait until it finishes.
            </Notice>
          </div>
        )}
        <div className={styles.page}>
          <SettingsFrameContext.Provider value={settingsFrame}>{content}</SettingsFrameContext.Provider>
          {__VORNA_TEST_BUILD__ && <CrashProbe />}
        </div>
      </main>
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      <Dialog
        open={askSignOut}
        onClose={() => setAskSignOut(false)}
        title="Sign out with unsynced changes?"
        width={420}
        footer={
          <>
            <Button variant="secondary" onClick={() => setAskSignOut(false)}>
              Stay signed in
            </Button>
            <Button
              tone="destructive"
              onClick={() => {
                setAskSignOut(false);
                void auth.logout();
              }}
            >
              Sign out
            </Button>
          </>
        }
      >
        <p>
          {pending === 1 ? '1 change has not reached the server yet.' : `${pending} changes have not reached the server yet.`}{' '}
          They stay safe on this computer and sync after you sign in again. Signing in needs an internet connection.
        </p>
      </Dialog>
    </div>
  );
}
