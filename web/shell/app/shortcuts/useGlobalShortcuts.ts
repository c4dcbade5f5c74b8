// The keys that work anywhere in the application, and the held-modifier hint on the root element.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { firstSearchInput, holdStart, isEditable, shortcutFor, type Held } from './keys';

export const HOLD_DELAY_MS = 200;
export const SHORTCUTS_EVENT = 'vorna:shortcuts';

// Read from the address at key time: a key pressed right after a navigation must not act on the
// page that was there before React caught up.
function pathNow(): string {
  const route = window.location.hash.replace(/^#/, '').split('?')[0];
  return route || '/';
}

function dialogInPage(): boolean {
  return !!document.querySelector('[role="dialog"], [role="alertdialog"]');
}

export interface ShortcutHandlers {
  toggleSidebar: () => void;
  openShortcuts: () => void;
}

export function useGlobalShortcuts({ toggleSidebar, openShortcuts }: ShortcutHandlers): void {
  const navigate = useNavigate();
  const latest = useRef({ toggleSidebar, openShortcuts, navigate });
  latest.current = { toggleSidebar, openShortcuts, navigate };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const now = latest.current;
      const path = pathNow();
      const editable = isEditable(e.target);
      // An open dialog only ever takes a key away, so the page is searched for one only when the
      // key would do something: a scanner's burst (every key of every scan) searches nothing.
      const action = shortcutFor(e, { path, dialogOpen: false, editable }) && shortcutFor(e, { path, dialogOpen: dialogInPage(), editable });
      if (!action) return;
      if (action === 'search') {
        const input = firstSearchInput(document);
        if (!input) return;
        e.preventDefault();
        input.focus();
        input.select();
        return;
      }
      e.preventDefault();
      if (action === 'toggle-sidebar') now.toggleSidebar();
      else if (action === 'shortcuts') now.openShortcuts();
      else if (action === 'new-sale') now.navigate('/pos');
      else if (action === 'till-toggle') now.navigate(path === '/my-sales' ? '/pos' : '/my-sales');
    };
    const onAsk = () => latest.current.openShortcuts();
    window.addEventListener('keydown', onKey);
    window.addEventListener(SHORTCUTS_EVENT, onAsk);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(SHORTCUTS_EVENT, onAsk);
    };
  }, []);
}

// Holding Ctrl or Alt a moment shows the keys drawn on the buttons (the kit's key caps read the
// `data-held` attribute of the root element).
export function useModifierHold(): void {
  useEffect(() => {
    const root = document.documentElement;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cancel = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      root.removeAttribute('data-held');
    };
    const onDown = (e: KeyboardEvent) => {
      if (e.key === 'Control' || e.key === 'Alt') {
        const held: Held | null = holdStart(e);
        if (!held) return;
        cancel();
        timer = setTimeout(() => {
          timer = null;
          if (!dialogInPage()) root.setAttribute('data-held', held);
        }, HOLD_DELAY_MS);
        return;
      }
      cancel();
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.key === 'Control' || e.key === 'Alt') cancel();
    };
    const onHidden = () => {
      if (document.hidden) cancel();
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', cancel);
    window.addEventListener('pointerdown', cancel);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      cancel();
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', cancel);
      window.removeEventListener('pointerdown', cancel);
      document.removeEventListener('visibilitychange', onHidden);
    };
  }, []);
}
