// The till's keys. Every key passes the scanner first, in the capture phase and ahead of the keypad,
// wherever the focus is; a burst that ends in Enter is looked up as a code and goes no further.
// The shortcuts of the keyboard map are read after the focused control has had its say.
import { useEffect, useRef, type RefObject } from 'react';
import { openModalCount } from '../../shell/ui';
import { matchTillKey } from '../logic/keys';
import { hasLines } from '../logic/openSales';
import { isGtin } from '../logic/sale';
import { SCAN_GAP_MS, type KeyPlace, type TillModel } from '../logic/till';
import type { TillActions } from './useTillActions';

function isField(el: EventTarget | null): boolean {
  const e = el as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.isContentEditable;
}

// Keys the till hands on to a field itself.
const handedOn = new WeakSet<Event>();

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock']);

// Enter there starts the payment step.
function onNothing(el: Element | null): boolean {
  return !el || el === document.body || el.tagName === 'SELECT' || el.getAttribute?.('role') === 'listbox';
}

export function useTillKeys(model: TillModel, actions: TillActions, searchRef: RefObject<HTMLInputElement | null>): void {
  const latest = useRef(actions);
  latest.current = actions;

  useEffect(() => {
    const placeOf = (t: EventTarget | null): KeyPlace =>
      t !== null && t === searchRef.current ? 'search' : isField(t) ? 'field' : (t as HTMLElement | null)?.hasAttribute?.('data-till-done') ? 'done' : 'other';
    const modal = () => model.snapshot().ui.dialog !== null || openModalCount() > 0;

    // Keys held back from the search field go into it where the cursor is, through the field's
    // own input, once the burst is known to be typing; a key typed on the finished sale takes the
    // cursor into the field with it.
    let heldTimer: ReturnType<typeof setTimeout> | null = null;
    const typeHeld = () => {
      if (heldTimer !== null) clearTimeout(heldTimer);
      heldTimer = null;
      typeIn(model.takeHeld(), true);
    };
    // `focus`: the cursor goes into the field too; otherwise the text goes on at its end.
    const typeIn = (text: string, focus: boolean) => {
      const field = searchRef.current;
      if (!text || !field) return;
      if (document.activeElement !== field) {
        if (focus) field.focus();
        field.setSelectionRange(field.value.length, field.value.length);
      }
      const end = field.value.length;
      field.setRangeText(text, field.selectionStart ?? end, field.selectionEnd ?? end, 'end');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };

    const onCapture = (e: KeyboardEvent) => {
      // The Enter handed on to the search field below, not a key of its own.
      if (handedOn.has(e)) return;
      const place = placeOf(e.target);
      const step = model.key({
        key: e.key,
        at: e.timeStamp,
        place,
        ctrl: e.ctrlKey,
        alt: e.altKey,
        meta: e.metaKey,
        repeat: e.repeat,
        modal: modal(),
      });
      // A barcode is whole before its Enter arrives: its answer can be on its way meanwhile. (The
      // message about the item before is left to finish moving: ending its motion through the
      // page's animations on every scan made the desktop window's memory grow with each sale.)
      if ((step.kind === 'none' || step.kind === 'hold') && isGtin(model.pending)) latest.current.lookAhead(model.pending);
      if (step.kind === 'type') {
        e.preventDefault();
        typeHeld();
        typeIn(e.key, step.focus);
        return;
      }
      // Enter on the finished sale after a name typed from there into the search field: it is the
      // field's Enter, and the cursor goes there with it.
      const field = searchRef.current;
      if (step.kind === 'enter' && place === 'done' && field && (field.value.trim() !== '' || model.snapshot().ui.search.trim() !== '')) {
        e.preventDefault();
        e.stopImmediatePropagation();
        typeHeld();
        field.focus();
        const enter = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
        handedOn.add(enter);
        field.dispatchEvent(enter);
        return;
      }
      if (step.kind === 'hold') {
        e.preventDefault();
        if (heldTimer !== null) clearTimeout(heldTimer);
        // Once no key has come for longer than a scanner's keys are ever apart, a person typed them.
        // (Sooner, a page busy for a moment would hand a scanner's code to the search after all.)
        heldTimer = setTimeout(typeHeld, SCAN_GAP_MS + 30);
        return;
      }
      if (step.kind === 'code') {
        if (heldTimer !== null) clearTimeout(heldTimer);
        heldTimer = null;
      } else if (!MODIFIERS.has(e.key)) {
        // Any other key of a person on the finished sale after a name began there (Backspace, an
        // arrow) is the search field's.
        if (place === 'done' && field && field.value !== '' && e.key !== 'Enter') field.focus();
        // Typed before this key acts, so the text stays in the order it was typed. (A Shift alone
        // is a scanner's capital on its way, not the end of its burst.)
        typeHeld();
      }
      if (step.kind !== 'code' && step.kind !== 'keypad') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (step.kind === 'code') void latest.current.lookup(step.code, step.fromSearch);
    };

    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.defaultPrevented || modal()) return;
      const a = latest.current;
      const ui = model.snapshot().ui;
      if (!e.ctrlKey && !e.altKey) {
        if (ui.keypad || isField(e.target)) return;
        if (e.key === 'Enter' && !e.repeat && onNothing(document.activeElement)) {
          e.preventDefault();
          a.review(true);
        } else if (e.key === '/' && model.pending.length <= 1) {
          e.preventDefault();
          searchRef.current?.focus();
        }
        return;
      }
      const hit = matchTillKey(e);
      if (!hit) return;
      e.preventDefault();
      const sales = model.sales;
      const lines = model.lines.length > 0;
      switch (hit.action) {
        case 'payCash':
          return a.setMethod('cash');
        case 'payTransfer':
          return a.setMethod('transfer');
        case 'payCard':
          return a.setMethod('card');
        case 'nextSale':
          return model.nextTab(1);
        case 'previousSale':
          return model.nextTab(-1);
        case 'goToSale': {
          const s = sales.sales[hit.index ?? 0];
          if (s) model.switchTo(s.id);
          return;
        }
        case 'hold':
          return a.hold();
        case 'putBack':
          return a.putBack();
        case 'complete':
          return a.complete(true);
        case 'closeTab':
          if (sales.sales.length > 1 && !hasLines(sales.current)) model.closeTab(sales.currentId);
          return;
        case 'print':
          if (ui.done && !lines) void a.print(ui.done.receipt as never);
          return;
        case 'customer':
          return model.openDialog('picker');
        case 'discount':
          if (lines && a.canDiscount()) model.openDialog('discount');
          return;
        case 'typeCode':
          return model.openDialog('code');
      }
    };

    window.addEventListener('keydown', onCapture, true);
    window.addEventListener('keydown', onKey);
    return () => {
      if (heldTimer !== null) clearTimeout(heldTimer);
      window.removeEventListener('keydown', onCapture, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [model, searchRef]);
}
