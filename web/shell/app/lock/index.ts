export { useAppLock, useOptionalAppLock, USE_APP_LOCK_OUTSIDE, type AppLockProviderProps, type AppLockValue } from './AppLockProvider';
export { AppLockProvider, LockLayer, FIRST_RUN_INTRO } from './LockLayer';
export { LockScreen } from './LockScreen';
export { SetPinDialog, RemovePinDialog, type SetPinDialogProps } from './PinDialogs';
export { SwitchAccountDialog, Avatar } from './SwitchAccountDialog';
export { LockPage, LockSettings, LOCK_AFTER_CHOICES, minutesWord } from './LockSettings';
export { AccountMenu, SHORTCUTS_EVENT, type AccountMenuProps } from './AccountMenu';
