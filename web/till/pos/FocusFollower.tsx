import { useEffect } from 'react';
import { inOpenLayer } from '../../shell/ui';
import type { TillModel } from '../logic/till';
import { useModelSlice } from './context';

// The focus goes where the model asks: the search field, a line's quantity, the cash field or
// "Complete sale". A dialog keeps it while open, and so does a menu or picker the cashier opened
// over the till: a request made as data arrives (the open sales read back, a lookup ending) would
// otherwise shut the account menu under the cashier's pointer. Every scan asks for the focus, so
// this listens on its own: the request re-renders nothing of the till.
export function FocusFollower({
  model,
  searchRef,
  completeRef,
  anchors,
}: {
  model: TillModel;
  searchRef: React.RefObject<HTMLInputElement | null>;
  completeRef: React.RefObject<HTMLButtonElement | null>;
  anchors: Map<string, HTMLElement>;
}) {
  const focus = useModelSlice(model, (s) => s.ui.focus);
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      const ui = model.snapshot().ui;
      if (ui.dialog !== null || inOpenLayer(document.activeElement)) return;
      if (focus.to === 'search') searchRef.current?.focus();
      else if (focus.to === 'line' && ui.focusLine) {
        const el = anchors.get(ui.focusLine);
        el?.focus();
        // The whole row, not only its button: a list shown to its very end stays at its end when
        // the messages' lane opens under it.
        (el?.closest('tr') ?? el)?.scrollIntoView({ block: 'nearest' });
      } else if (focus.to === 'cash') anchors.get('cash')?.focus();
      else if (focus.to === 'complete') completeRef.current?.focus();
      else if (focus.to === 'done') (document.querySelector<HTMLElement>('[data-till-done]:not([hidden])') ?? searchRef.current)?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [focus, model, anchors, searchRef, completeRef]);
  return null;
}
