// The frame's public face: what screens and areas may use.
export * from './routes';
export * from './screens';
export * from './store';
export { ShiftProvider, useShift, type LeaveKind, type ShiftContextValue } from './shift';
export { PageLayout, type PageLayoutProps } from './frame/PageLayout';
export { useSettingsFrame } from './frame/settingsFrame';
export { Root, type RootProps } from './Root';
export { CrashGuard } from './crash/CrashGuard';
export { useFindOnArrival } from './frame/useFindOnArrival';
export { InternetNotice, OnlineOnlyPage } from './frame/notices';
export { SHORTCUTS_EVENT } from './shortcuts/useGlobalShortcuts';
