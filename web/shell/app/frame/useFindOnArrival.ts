// Arriving from a settings search result: find the named setting, bring it into view and make
// it glow once, then take the "?find=" off the address so a reload does not glow again.
import { useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';

export const FIND_SEARCH_MS = 4000;
export const FIND_GLOW_MS = 1800;

// The slug comes from the address, so it is compared as text and never put into a selector.
export function findTarget(root: ParentNode, slug: string): HTMLElement | null {
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('[data-find]'))) {
    if (el.getAttribute('data-find') === slug) return el;
  }
  return null;
}

function wholeInView(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
}

function reducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function useFindOnArrival(): void {
  const location = useLocation();
  const navigate = useNavigate();
  const params = new URLSearchParams(location.search);
  const slug = params.get('find');
  const pathname = location.pathname;

  useEffect(() => {
    if (slug === null) return;
    const started = performance.now();
    let frame = 0;
    let glow: ReturnType<typeof setTimeout> | null = null;
    let done = false;
    const clearAddress = () => {
      const rest = new URLSearchParams(window.location.hash.split('?')[1] ?? '');
      rest.delete('find');
      const q = rest.toString();
      navigate({ pathname, search: q ? `?${q}` : '' }, { replace: true });
    };
    const look = () => {
      if (done) return;
      const el = findTarget(document, slug);
      if (el) {
        done = true;
        if (!wholeInView(el)) el.scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
        el.removeAttribute('data-found');
        void el.offsetWidth; // restart the glow even when it was already showing
        el.setAttribute('data-found', '');
        glow = setTimeout(() => el.removeAttribute('data-found'), FIND_GLOW_MS);
        clearAddress();
        return;
      }
      if (performance.now() - started >= FIND_SEARCH_MS) {
        done = true;
        clearAddress();
        return;
      }
      frame = requestAnimationFrame(look);
    };
    frame = requestAnimationFrame(look);
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      // The glow outlives the address change that ends this effect; it removes itself.
      void glow;
    };
  }, [slug, pathname, navigate]);
}
