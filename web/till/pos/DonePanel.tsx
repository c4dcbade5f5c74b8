// The finished sale, kept in the empty cart's place: the change to give, the receipt, print and save.
import { memo, useEffect, useLayoutEffect, useState } from 'react';
import { money } from '../../data/money';
import { receiptSettings, ReceiptView, useLocalRecord, type ReceiptData } from '../../shell/app/shared/receipt';
import { Button, clearToasts, Icon, KeyCap, Notice, ScrollArea, Tooltip } from '../../shell/ui';
import { keyCap } from '../logic/keys';
import type { TillDone } from '../logic/till';
import { useTill, useTillContext } from './context';
import { afterNextFrame } from './useTillActions';
import styles from './till.module.css';

// Hidden or shown, the panel keeps what it drew: hiding it is a change of one attribute, not a
// receipt drawn again.
function DonePanel({ done, hidden }: { done: TillDone; hidden: boolean }) {
  const { model } = useTillContext();
  const poke = () => model.pokeDone();
  return (
    <div
      className={styles.done}
      hidden={hidden}
      onPointerMove={poke}
      onTouchStart={poke}
      onWheel={poke}
      data-testid="done-panel"
      data-till-done=""
      role="region"
      aria-label="Finished sale"
      tabIndex={-1}
    >
      <DoneBody done={done} />
    </div>
  );
}

const DoneBody = memo(function DoneBody({ done }: { done: TillDone }) {
  const { model, actions } = useTillContext();
  const prefs = useLocalRecord(receiptSettings);
  const receipt = done.receipt as ReceiptData;
  const poke = () => model.pokeDone();
  return (
    <>
      <div className={styles.doneFigure} data-keep-clear>
        {done.changeKobo > 0 ? (
          <>
            <span className={styles.doneLabel}>Change</span>
            <strong data-testid="done-change">{money(done.changeKobo)}</strong>
          </>
        ) : (
          <>
            <span className={styles.doneLabel}>{done.method === 'cash' ? 'Paid in cash' : `Paid by ${done.method}`}</span>
            <strong>{money(done.totalKobo)}</strong>
          </>
        )}
      </div>
      <ScrollArea fade className={styles.donePaper} aria-label="Receipt">
        <ReceiptView data={receipt} id="till-receipt" />
      </ScrollArea>
      <div className={styles.doneActions} data-keep-clear>
        <Tooltip label="Print" shortcut="Ctrl P">
          <Button
            variant="secondary"
            icon="Printer"
            onClick={() => {
              poke();
              void actions.print(receipt);
            }}
          >
            {prefs.autoPrint ? 'Print again' : 'Print receipt'}
            <KeyCap>{keyCap('print')}</KeyCap>
          </Button>
        </Tooltip>
        <Button
          variant="secondary"
          icon="Download"
          onClick={() => {
            poke();
            void actions.save(receipt);
          }}
        >
          Save as a file
        </Button>
      </div>
      <p className={styles.muted}>Scan the next item to start a new sale</p>
    </>
  );
});

// An empty cart shows the last finished sale while it is kept, else how to begin. The next sale's
// first line only hides the finished one; it leaves the page once that line is painted, so the scan
// that starts a sale does not wait for a whole receipt to be taken down.
export function CartCover() {
  const empty = useTill((s) => s.lines.length === 0);
  // A finished sale stands only beside an empty cart: beside another sale's lines it would read as
  // theirs.
  const done = useTill((s) => (s.lines.length === 0 ? s.ui.done : null));
  const [kept, setKept] = useState<TillDone | null>(done);
  if (done && done !== kept) setKept(done);
  // The finished sale's items are all on its receipt now: their "added" messages go with it, in
  // the frame the receipt is drawn, so the lane under the cart gives the receipt its room.
  useLayoutEffect(() => {
    if (done) clearToasts('success');
  }, [done]);
  useEffect(() => {
    if (done || !kept) return;
    let live = true;
    afterNextFrame(() => {
      if (live) setKept(null);
    });
    return () => {
      live = false;
    };
  }, [done, kept]);
  const panel = done ?? kept;
  return (
    <>
      {panel && <DonePanel done={panel} hidden={!done} />}
      {!done && empty && (
        <div className={styles.empty}>
          <Icon name="ScanBarcode" size={40} />
          <p className={styles.emptyTitle}>Scan the first item</p>
          <p className={styles.muted}>No barcode, or the scanner isn't reading it? Search for it by name above.</p>
        </div>
      )}
    </>
  );
}

// What the cashier must still act on about a settled sale (change to give, goods to take back), or
// why its cart cannot change yet: it stays above the cart until dismissed, whatever comes after.
export function TillNotice() {
  const { model } = useTillContext();
  const notice = useTill((s) => s.ui.notice);
  if (!notice) return null;
  return (
    <div className={styles.notice} data-keep-clear data-testid="till-notice">
      <Notice
        tone={notice.kind === 'unknown' ? 'warning' : 'info'}
        role="alert"
        action={
          <Button variant="ghost" size="s" onClick={() => model.dismissNotice()}>
            Dismiss
          </Button>
        }
      >
        {notice.text}
      </Notice>
    </div>
  );
}
