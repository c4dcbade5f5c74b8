// The cloud session. Nest inside the store provider, which it reads:
//   <StoreProvider><AuthProvider><SyncProvider><OperatorProvider>…
// (`StoreLink` names the fields read from the store context; tests may pass their own as `store`.)
// The app lock goes around the linked shell: <AppLockProvider>.
export { AuthProvider, useAuth, useOptionalAuth, type AuthProviderProps } from './AuthProvider';
export {
  OFFLINE_STORE_LOGIN,
  SIGN_IN_NEEDS_INTERNET,
  USE_AUTH_OUTSIDE,
  type SessionDeps,
  type SessionSettings,
} from './session';
export * from './types';
