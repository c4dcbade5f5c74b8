// Picks the whole screen: starting, the offline store's door, the start screen, the cloud's door,
// or the application itself. Each branch has its own crash guard.
import { Suspense, type ReactNode } from 'react';
import { LoadingScreen } from '../../ui';
import { CrashGuard } from '../crash/CrashGuard';
import { AppShell } from '../frame/AppShell';
import { AppLockProvider } from '../lock';
import type { DoorScreens, ScreenMap } from '../screens';
import { useAuth } from '../session';
import { useStore } from '../store';

export interface GateProps {
  screens: ScreenMap;
  door: DoorScreens;
}

function OfflineGate({ screens, door }: GateProps) {
  const store = useStore();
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
