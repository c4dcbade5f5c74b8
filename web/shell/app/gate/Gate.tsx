// Picks the whole screen: starting, the offline store's door, the start screen, the cloud's door,
// or the application itself. Each branch has its own crash guard.
import { Suspense, useEffect, type ReactNode } from 'react';
import { useLocation } from 'react-router-dom';
import { LoadingScreen } from '../../ui';
import { CrashGuard } from '../crash/CrashGuard';
import { AppShell } from '../frame/AppShell';
import { AppLockProvider } from '../lock';
import { whenIdle } from '../frame/preload';
import { lazyScreensOf, type DoorScreens, type ScreenMap } from '../screens';
import { useAuth } from '../session';
import { useStore } from '../store';

export interface GateProps {
  screens: ScreenMap;
  door: DoorScreens;
}

// While the sign-in screen waits for a password, the code of the page the frame opens on arrives,
// so signing in draws that page with the frame instead of fetching it then.
function usePreloadFirstPage(screens: ScreenMap, waiting: boolean): void {
  const { pathname } = useLocation();
  useEffect(() => {
    if (!waiting) return;
    const [page] = lazyScreensOf({ [pathname]: screens[pathname as keyof ScreenMap] });
    if (!page) return;
    // A page that fails to arrive here is fetched again, visibly, when it is drawn.
    return whenIdle(() => void page.preload().catch(() => undefined));
  }, [screens, pathname, waiting]);
}

function OfflineGate({ screens, door }: GateProps) {
  const store = useStore();
  usePreloadFirstPage(screens, !!store.store && !store.signedIn);
  if (store.needsSetup) return <door.setup />;
  if (store.problem) return <door.problem />;
  if (!store.store) return <LoadingScreen label="Opening your store…" />;
  if (!store.signedIn) return <door.signIn />;
  return (
    <>
      <AppShell screens={screens} />
      {store.locked && <door.offlineLock />}
    </>
  );
}

// The door's rarer screens (the wizard, the cloud's door) arrive with their code on first use.
function Guarded({ children }: { children: ReactNode }) {
  return (
    <CrashGuard>
      <Suspense fallback={<LoadingScreen label="Starting vorna…" />}>{children}</Suspense>
    </CrashGuard>
  );
}

export function Gate(props: GateProps) {
  const auth = useAuth();
  const store = useStore();
  const { door, screens } = props;
  if (auth.isLoading || store.loading) return <LoadingScreen label="Starting vorna…" />;
  if (store.mode === 'offline') {
    return (
      <Guarded>
        <OfflineGate {...props} />
      </Guarded>
    );
  }
  if (store.mode === 'start' && !store.cloudChosen) {
    return (
      <Guarded>
        <door.start />
      </Guarded>
    );
  }
  return (
    <Guarded>
      {!auth.isAuthenticated ? (
        <door.cloudSignIn />
      ) : auth.needsOnboarding ? (
        <door.onboarding />
      ) : (
        <AppLockProvider>
          <AppShell screens={screens} firstDownload={door.firstDownload} />
        </AppLockProvider>
      )}
    </Guarded>
  );
}
