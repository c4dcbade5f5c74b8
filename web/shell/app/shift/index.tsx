// The shift provider's place in the frame. The till fills in the shift rules; until then the
// context is the inactive one: leaving runs at once and the till's presence is only noted.
import { createContext, useContext, useMemo, useRef, type ReactNode } from 'react';

export type LeaveKind = 'quit' | 'switch' | 'signout';

export interface ShiftContextValue {
  active: boolean;
  guardLeave: (kind: LeaveKind, action: () => void) => void;
  setAtTill: (flag: boolean) => void;
}

const inactive: ShiftContextValue = {
  active: false,
  guardLeave: (_kind, action) => action(),
  setAtTill: () => undefined,
};

const ShiftContext = createContext<ShiftContextValue>(inactive);

export function ShiftProvider({ children }: { children: ReactNode }) {
  const atTill = useRef(false);
  const value = useMemo<ShiftContextValue>(
    () => ({
      active: false,
      guardLeave: (_kind, action) => action(),
      setAtTill: (flag) => {
        atTill.current = flag;
      },
    }),
    [],
  );
  return <ShiftContext.Provider value={value}>{children}</ShiftContext.Provider>;
}

export function useShift(): ShiftContextValue {
  return useContext(ShiftContext);
}
