// The frame's public face: what screens and areas may use.
export * from './routes';
export * from './screens';
export * from './store';
export { ShiftProvider, useShift, type LeaveKind, type ShiftContextValue } from './shift';
export { PageLayout, type PageLayoutProps } from './frame/PageLayout';
export { useSettingsFrame } from './frame/settingsFrame';
