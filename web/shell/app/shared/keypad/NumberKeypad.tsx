// A keypad that pops up beside the field it edits: quantities, cash, take-back counts and PINs on a
// touch screen, and still driven by the physical keyboard or a scanner while it is open.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button, Icon, pushLayer } from '../../../ui';
import { keyFromEvent, keypadStart, keypadValue, pressKey, scannedCode, type KeypadEntry, type KeypadKey } from './reducer';
import styles from './keypad.module.css';

export interface KeypadStatus {
  label: string;
  value: string;
  tone: 'good' | 'bad';
}

export interface KeypadCheck {
  ok: boolean;
  warn?: string;
}

export interface NumberKeypadProps {
  anchor: HTMLElement | null;
  title: string;
  start?: number;
  maxLength: number;
  doubleZero?: boolean;
  placement?: 'below' | 'left';
  format?: (v: number) => string;
  aside?: (v: number) => ReactNode;
  status?: (v: number) => KeypadStatus | null;
  check?: (v: number) => KeypadCheck;
  onOk?: (v: number) => void;
  onCancel: () => void;
  onScan?: (code: string) => void;
  // Given the keypad's OK while it is open, for a control marked `data-takes-keypad` (a press on it
  // does not cancel the keypad): true when what was typed was taken, or nothing was typed.
  takeWith?: (take: (() => boolean) | null) => void;
  // Keys typed before the keypad opened, which it starts with.
  typed?: string | null;
  zIndex?: number;
  secret?: boolean;
  checkText?: (text: string) => KeypadCheck;
  onOkText?: (text: string) => void;
}

const OFFSET = 10;
const PAD = 12;

export function NumberKeypad(p: NumberKeypadProps) {
  const [entry, setEntry] = useState<KeypadEntry>(() =>
    [...(p.typed ?? '')].reduce((e, k) => (/^[0-9]$/.test(k) ? pressKey(e, k as KeypadKey, p.maxLength, !!p.secret) : e), keypadStart()),
  );
  const [flash, setFlash] = useState<string | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const entryRef = useRef(entry);
  entryRef.current = entry;
  const props = useRef(p);
  props.current = p;
  // The digits that opened the keypad are the first keys of whatever is being typed, a scan included.
  const scan = useRef(p.typed && /^[0-9]+$/.test(p.typed) ? p.typed : '');

  const start = p.start ?? 0;
  const value = keypadValue(entry, start);
  const result: KeypadCheck = p.secret
    ? (p.checkText?.(entry.text) ?? { ok: entry.text.length > 0 })
    : (p.check?.(value) ?? { ok: true });

  const press = useCallback((key: KeypadKey) => {
    const cur = props.current;
    setEntry((e) => pressKey(e, key, cur.maxLength, !!cur.secret));
  }, []);

  const ok = useCallback((): boolean => {
    const cur = props.current;
    const e = entryRef.current;
    if (cur.secret) {
      const c = cur.checkText?.(e.text) ?? { ok: e.text.length > 0 };
      if (c.ok) cur.onOkText?.(e.text);
      return c.ok;
    }
    const v = keypadValue(e, cur.start ?? 0);
    const c = cur.check?.(v) ?? { ok: true };
    if (c.ok) cur.onOk?.(v);
    return c.ok;
  }, []);

  useLayoutEffect(() => {
    const give = props.current.takeWith;
    if (!give) return;
    give(() => entryRef.current.fresh || ok());
    return () => give(null);
  }, [ok]);

  // Place beside the anchor, kept inside the window.
  useLayoutEffect(() => {
    const place = () => {
      const a = props.current.anchor?.getBoundingClientRect();
      const el = panel.current;
      if (!a || !el) return;
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      let left: number;
      let top: number;
      if (props.current.placement === 'left') {
        left = a.left - w - OFFSET;
        top = a.top + a.height / 2 - h / 2;
      } else {
        left = a.left + a.width / 2 - w / 2;
        top = a.bottom + OFFSET;
        if (top + h > window.innerHeight - PAD) top = a.top - h - OFFSET;
      }
      left = Math.min(Math.max(PAD, left), window.innerWidth - w - PAD);
      top = Math.min(Math.max(PAD, top), window.innerHeight - h - PAD);
      setPos({ left, top });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [p.anchor]);

  // Physical keys, ahead of the page's own listeners while the keypad is open. Attached as the
  // keypad is committed, not after it is painted, so a fast typist's or a scanner's next key already
  // lands here; on the document, so a listener the page keeps on the window sees keys first.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const cur = props.current;
      const printable = e.key.length === 1;
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        const code = scannedCode(scan.current, cur.maxLength);
        scan.current = '';
        if (code && cur.onScan) cur.onScan(code);
        else ok();
        return;
      }
      if (printable) scan.current += e.key;
      const action = keyFromEvent(e.key);
      if (action === null) {
        if (printable) {
          e.preventDefault();
          e.stopPropagation();
        }
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (action === 'cancel') {
        cur.onCancel();
        return;
      }
      if (action === 'ok') return;
      press(action);
      setFlash(action);
      window.setTimeout(() => setFlash((f) => (f === action ? null : f)), 120);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [ok, press]);

  // Over a dialog, Escape puts the keypad away and leaves the dialog with what was typed in it.
  useLayoutEffect(() => pushLayer(() => props.current.onCancel()), []);

  // A press outside cancels; a press on the anchor is the owner's to handle.
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (panel.current?.contains(t)) return;
      if (props.current.anchor?.contains(t)) return;
      if (props.current.takeWith && (t as Element).closest?.('[data-takes-keypad]')) return;
      props.current.onCancel();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, []);

  const fmt = p.format ?? ((v: number) => String(v));
  const shown = p.secret ? '•'.repeat(entry.text.length) : entry.fresh ? fmt(start) : fmt(entry.text === '' ? 0 : value);
  const status = p.secret ? null : (p.status?.(value) ?? null);

  const key = (k: KeypadKey, label: ReactNode, extra?: string, aria?: string) => (
    <button
      type="button"
      tabIndex={-1}
      aria-label={aria}
      className={[styles.key, extra, flash === k ? styles.flash : ''].filter(Boolean).join(' ')}
      onPointerDown={(e) => e.preventDefault()}
      onClick={() => press(k)}
    >
      {label}
    </button>
  );

  const body = (
    <div
      ref={panel}
      role="dialog"
      aria-label={p.title}
      className={styles.panel}
      data-keep-clear
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999, zIndex: p.zIndex ?? 60 }}
      onPointerDown={(e) => {
        // Keep the focus on the anchor.
        if ((e.target as HTMLElement).tagName !== 'INPUT') e.preventDefault();
      }}
    >
      <div className={styles.head}>
        <span className={styles.title}>{p.title}</span>
        <Button variant="ghost" size="s" tabIndex={-1} onClick={() => p.onCancel()}>
          Cancel
        </Button>
      </div>
      <div className={styles.display} aria-live="polite">
        <span className={styles.value} data-testid="keypad-value">
          {shown}
          {!entry.fresh && !p.secret && <span className={styles.caret} />}
        </span>
        {p.aside && <span className={styles.aside}>{p.aside(value)}</span>}
      </div>
      {p.secret && <div className={styles.srOnly}>{`${entry.text.length} digits typed`}</div>}
      {status && (
        <div className={status.tone === 'good' ? styles.good : styles.bad}>
          {status.label} <strong>{status.value}</strong>
        </div>
      )}
      {result.warn && <div className={styles.warn}>{result.warn}</div>}
      <div className={styles.grid}>
        {key('1', '1')}
        {key('2', '2')}
        {key('3', '3')}
        {key('back', <Icon name="Backspace" size={18} />, undefined, 'Delete the last digit')}
        {key('4', '4')}
        {key('5', '5')}
        {key('6', '6')}
        {key('clear', 'Clear', styles.small)}
        {key('7', '7')}
        {key('8', '8')}
        {key('9', '9')}
        <button
          type="button"
          tabIndex={-1}
          className={`${styles.key} ${styles.ok}`}
          disabled={!result.ok}
          onPointerDown={(e) => e.preventDefault()}
          onClick={() => ok()}
        >
          OK
        </button>
        {p.doubleZero ? (
          <>
            {key('00', '00')}
            {key('0', '0', styles.wide2)}
          </>
        ) : (
          key('0', '0', styles.wide3)
        )}
      </div>
    </div>
  );
  return createPortal(body, document.body);
}
