// The settings column a page layout draws beside its content, handed down by the shell when the
// path is one of the settings pages the person may see.
import { createContext, useContext, type ReactNode } from 'react';

export interface SettingsFrame {
  nav: ReactNode;
}

export const SettingsFrameContext = createContext<SettingsFrame | null>(null);

export function useSettingsFrame(): SettingsFrame | null {
  return useContext(SettingsFrameContext);
}
