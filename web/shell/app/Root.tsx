// The page root: the customer's window shows only its display; the main window gets the
// providers, outermost first, then the router and the gate.
import { QueryClientProvider } from '@tanstack/react-query';
import { Suspense, useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { HashRouter } from 'react-router-dom';
import { ToastProvider, TooltipProvider } from '../ui';
import { Gate } from './gate/Gate';
import { placeholderScreens } from './gate/placeholders';
import { useFetchLaterCode } from './later';
import { SyncProvider } from './linked';
import { OperatorProvider } from './operator';
import type { DoorScreens, ScreenMap } from './screens';
import { AuthProvider, useAuth } from './session';
import { ShiftProvider } from './shift';
import { createQueryClient, StoreProvider, useStore } from './store';
import { isCustomerWindow } from './store/early';
import { TestHooks } from './testing/TestHooks';
import { guardTextDirection } from './shared/text-direction';

export interface RootProps {
  screens: ScreenMap;
  door?: Partial<DoorScreens>;
  customerDisplay?: ComponentType;
}

export { isCustomerWindow };

// Once a store is open, or the cloud has signed someone in, the code the frame runs after
// sign-in is fetched in quiet moments.
function FetchLaterCode() {
  const store = useStore();
  const auth = useAuth();
  useFetchLaterCode(!!store.store || auth.isAuthenticated);
  return null;
}

function StoreBound({ children }: { children: ReactNode }) {
  return (
    <AuthProvider>
      <FetchLaterCode />
      <SyncProvider>
        <OperatorProvider>{children}</OperatorProvider>
      </SyncProvider>
    </AuthProvider>
  );
}

export function Root({ screens, door, customerDisplay: CustomerDisplay }: RootProps) {
  const [client] = useState(createQueryClient);
  const [customer] = useState(isCustomerWindow);
  // Toasts, dialogs and the print holder live beside the app's own node, so the whole body is watched.
  useEffect(() => guardTextDirection(document.body), []);
  if (customer) {
    return CustomerDisplay ? (
      <Suspense fallback={null}>
        <CustomerDisplay />
      </Suspense>
    ) : null;
  }
  const doors: DoorScreens = { ...placeholderScreens, ...door };
  return (
    <QueryClientProvider client={client}>
      <StoreProvider>
        <StoreBound>
          <ToastProvider>
            <TooltipProvider>
              <ShiftProvider>
                <HashRouter>
                  {__VORNA_TEST_BUILD__ && <TestHooks />}
                  <Gate screens={screens} door={doors} />
                </HashRouter>
              </ShiftProvider>
            </TooltipProvider>
          </ToastProvider>
        </StoreBound>
      </StoreProvider>
    </QueryClientProvider>
  );
}
