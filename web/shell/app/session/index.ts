// The cloud session. Nest inside the store provider and hand it the store context:
//   <AuthProvider store={store}><SyncProvider store={store}><OperatorProvider store={store}>…
// (`StoreLink` names the fields read from the store context; its value fits as it is.) The app
// lock goes around the linked shell: <AppLockProvider renderLock={…}>.
export { AuthProvider, useAuth, useOptionalAuth, type AuthProviderProps } from './AuthProvider';
export {
  OFFLINE_STORE_LOGIN,
  SIGN_IN_NEEDS_INTERNET,
  USE_AUTH_OUTSIDE,
  type SessionDeps,
  type SessionSettings,
} from './session';
export * from './types';
