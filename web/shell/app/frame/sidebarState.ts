// The sidebar's collapsed flag: remembered on this computer, and folded away by itself on a
// narrow window unless the person chose otherwise.
import { useCallback, useEffect, useState } from 'react';

export const SIDEBAR_KEY = 'vorna.sidebar.collapsed';
export const AUTO_COLLAPSE_BELOW = 1100;
export const RESIZE_COLLAPSE_BELOW = 900;

export function readStoredCollapsed(): boolean | null {
  try {
    const v = window.localStorage.getItem(SIDEBAR_KEY);
    return v === '1' ? true : v === '0' ? false : null;
  } catch {
    return null;
  }
}

function store(collapsed: boolean): void {
  try {
    window.localStorage.setItem(SIDEBAR_KEY, collapsed ? '1' : '0');
  } catch {
    // a refused storage only means the choice is not remembered
  }
}

export function initialCollapsed(width: number): boolean {
  return readStoredCollapsed() ?? width < AUTO_COLLAPSE_BELOW;
}

export function useStoredCollapsed(): [boolean, (next: boolean) => void, () => void] {
  const [collapsed, setState] = useState(() => initialCollapsed(window.innerWidth));
  const set = useCallback((next: boolean) => {
    setState(next);
    store(next);
  }, []);
  const toggle = useCallback(() => {
    setState((was) => {
      store(!was);
      return !was;
    });
  }, []);
  useEffect(() => {
    const onResize = () => {
      if (window.innerWidth < RESIZE_COLLAPSE_BELOW) {
        setState((was) => {
          if (!was) store(true);
          return true;
        });
      }
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return [collapsed, set, toggle];
}
