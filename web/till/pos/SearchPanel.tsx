// The search row: the field a scanner, a keyboard or the on-screen keyboard types into, the
// products found, and "Type a code".
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import { inventoryApi } from '../../data/cloud';
import { activeVariants, availableStock, money, priceRange, toKobo, type CartItem } from '../../data/money';
import { ScreenKeyboard, type ScreenKey } from '../../shell/app/shared/keypad';
import { keyboardSettings } from '../../shell/app/shared/till-settings';
import { useLocalRecord } from '../../shell/app/shared/receipt';
import { Button, clip, KeyCap, SearchField, Tooltip, useDebounced } from '../../shell/ui';
import { keyCap } from '../logic/keys';
import { productsOf } from '../logic/sale';
import { SCAN_GAP_MS } from '../logic/till';
import { useTill, useTillContext } from './context';
import styles from './till.module.css';


// The search field loses the list 150 ms after it loses the focus, so a tap on a row still lands.
const BLUR_CLOSE_MS = 150;

// `text` once it has stood `ms` with no key pressed anywhere meanwhile; empty at once with it.
function useStanding(text: string, ms: number): string {
  const [standing, setStanding] = useState(text);
  useEffect(() => {
    if (text === '') {
      setStanding('');
      return;
    }
    let timer = setTimeout(() => setStanding(text), ms);
    const again = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setStanding(text), ms);
    };
    window.addEventListener('keydown', again, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('keydown', again, true);
    };
  }, [text, ms]);
  return text === '' ? '' : standing;
}

export function SearchPanel({ searchRef }: { searchRef: RefObject<HTMLInputElement | null> }) {
  const { model, actions } = useTillContext();
  const search = useTill((s) => s.ui.search);
  const highlight = useTill((s) => s.ui.highlight);
  const keyboard = useLocalRecord(keyboardSettings);
  const [dropOpen, setDropOpen] = useState(false);
  const [kbOpen, setKbOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dialogOpen = useTill((s) => s.ui.dialog !== null);

  useEffect(() => {
    if (dialogOpen) setKbOpen(false);
  }, [dialogOpen]);
  useEffect(() => () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
  }, []);
  useEffect(() => {
    if (!kbOpen) return;
    const onDown = (e: PointerEvent) => {
      if (!(e.target as HTMLElement).closest('[data-screen-keyboard], [data-search]')) setKbOpen(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [kbOpen]);

  const text = search.trim();
  const debounced = useDebounced(text, 250);
  // The list opens once the text has stood, with no key coming, longer than a scanner's keys are
  // apart: a code scanned into the field is looked up and gone before then, and never opens a
  // search, even while the keys it holds back leave the field's text unchanged.
  const standing = useStanding(text, SCAN_GAP_MS);
  const searchQ = useQuery({
    queryKey: ['inventory', 'pos-search', debounced],
    queryFn: async () => productsOf(await inventoryApi.list({ page_size: 8, search_term: debounced })),
    enabled: debounced !== '',
    placeholderData: (prev) => prev,
  });
  const results = debounced !== '' ? (searchQ.data ?? []) : [];
  // Rows found for an earlier text stay in sight while the next arrive, but cannot be tapped: a
  // quick tap would sell what the cashier has already typed past.
  const lagging = text !== debounced || searchQ.isFetching || searchQ.isPlaceholderData;

  const onKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      model.moveHighlight(1, results.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      model.moveHighlight(-1, results.length);
    } else if (e.key === 'Escape') {
      if (search) {
        e.preventDefault();
        model.setSearch('');
      }
    } else if (e.key === 'Enter' && !e.ctrlKey) {
      e.preventDefault();
      // The field as it is now: keys held back from it may have just gone in.
      const now = model.snapshot().ui.search;
      if (highlight >= 0 && results[highlight] && !lagging) actions.addProduct(results[highlight]);
      else if (now.trim()) void actions.lookup(now, true);
      else actions.review(true);
    }
  };

  const onScreenKey = (k: ScreenKey) => {
    if (k === 'hide') return setKbOpen(false);
    const cur = model.snapshot().ui.search;
    if (k === 'back') return model.setSearch(cur.slice(0, -1));
    if (k === 'clear') return model.setSearch('');
    model.setSearch((cur + k).slice(0, 80));
  };

  return (
    <>
      <div className={styles.searchRow} data-search data-keep-clear>
        <div className={styles.searchBox}>
          <SearchField
            ref={searchRef}
            aria-label="Search products"
            placeholder="Scan, or search by name or code"
            className={styles.searchInput}
            value={search}
            inputMode={keyboard.searchKeyboard ? 'none' : undefined}
            onChange={(e) => {
              model.setSearch(e.target.value);
              setDropOpen(true);
            }}
            onFocus={() => {
              if (closeTimer.current) clearTimeout(closeTimer.current);
              closeTimer.current = null;
              setDropOpen(true);
            }}
            onBlur={() => {
              closeTimer.current = setTimeout(() => {
                closeTimer.current = null;
                setDropOpen(false);
              }, BLUR_CLOSE_MS);
            }}
            onPointerDown={() => keyboard.searchKeyboard && setKbOpen(true)}
            onKeyDown={onKey}
          />
          {!search && <span className={styles.ready}>Scanner ready</span>}
          <KeyCap>/</KeyCap>
          {dropOpen && text !== '' && standing !== '' && (
            <div className={styles.drop} role="listbox" aria-label="Products found" aria-busy={lagging}>
              {results.length === 0 ? (
                <div className={styles.dropEmpty}>{lagging ? 'Searching...' : `No product matches "${clip(text)}". Press Enter to look it up as a code.`}</div>
              ) : (
                results.map((p, i) => {
                  const stock = activeVariants(p).length > 0 ? null : availableStock(p as Partial<CartItem>);
                  const out = stock !== null && stock <= 0;
                  return (
                    <button
                      key={String(p.id)}
                      type="button"
                      role="option"
                      aria-selected={i === highlight}
                      disabled={out || lagging}
                      className={i === highlight ? `${styles.result} ${styles.resultOn}` : styles.result}
                      onPointerDown={(e) => e.preventDefault()}
                      onClick={() => actions.addProduct(p)}
                    >
                      <span className={styles.resultName}>{String(p.name)}</span>
                      <span>{money(toKobo(priceRange(p).price))}</span>
                      <span className={styles.muted}>{stock === null ? '' : out ? 'Out of stock' : `${stock} left`}</span>
                    </button>
                  );
                })
              )}
            </div>
          )}
        </div>
        <Tooltip label="Type or scan a code" shortcut="Ctrl B">
          <Button variant="secondary" icon="ScanBarcode" aria-label="Type a code" onClick={() => model.openDialog('code')}>
            <span className={styles.codeLabel}>Type a code</span>
            <KeyCap>{keyCap('typeCode')}</KeyCap>
          </Button>
        </Tooltip>
      </div>
      <div className={styles.kbSlot}>
        <ScreenKeyboard open={kbOpen} onKey={onScreenKey} />
      </div>
    </>
  );
}
