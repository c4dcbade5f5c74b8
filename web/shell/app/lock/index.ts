export {
  AppLockProvider,
  useAppLock,
  useOptionalAppLock,
  USE_APP_LOCK_OUTSIDE,
  type AppLockProviderProps,
  type AppLockValue,
} from './AppLockProvider';
