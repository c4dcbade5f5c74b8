// A linked computer filling its own copy of the store for the first time, group by group.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Dialog, LoadingScreen, Notice, StepScreen } from '../../ui';
import { GroupProgressRow, ProgressBar } from '../blocks';
import { useSync } from '../../app/linked';
import { useAuth } from '../../app/session';
import { syncErrorText } from '../../app/sync-status';
import styles from '../door.module.css';
import { barTarget, groupRows, overallFraction, sheenOn, Spring, Throttle, timeLeftText } from './progress';

const reducedMotion = () =>
  typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

export function FirstDownload({ onDone }: { onDone?: () => void }) {
  const sync = useSync();
  const auth = useAuth();
  const ready = sync.phase === 'ready';
  const failed =
    sync.phase === 'error' ||
    (sync.phase === 'first-sync' && ['error', 'backoff', 'offline'].includes(sync.status.state));
  const rows = useMemo(() => groupRows(sync.snapshotProgress, ready), [sync.snapshotProgress, ready]);
  const fraction = overallFraction(rows);

  // Time since the first record arrived, and since the fraction last moved.
  const startedAt = useRef<number | null>(null);
  const movedAt = useRef<number>(Date.now());
  const lastFraction = useRef(fraction);
  const [now, setNow] = useState(() => Date.now());
  if (fraction > 0 && startedAt.current === null) startedAt.current = Date.now();
  if (fraction !== lastFraction.current) {
    lastFraction.current = fraction;
    movedAt.current = Date.now();
  }
  useEffect(() => {
    if (ready || failed) return;
    const id = setInterval(() => setNow(Date.now()), 400);
    return () => clearInterval(id);
  }, [ready, failed]);

  // The shown percentage changes at most every 800 ms.
  const throttle = useRef(new Throttle(800));
  const [percent, setPercent] = useState(0);
  useEffect(() => {
    const target = Math.round(fraction * 100);
    const { value, retryInMs } = throttle.current.next(target, Date.now());
    setPercent(value);
    if (retryInMs === null) return;
    const id = setTimeout(() => setPercent(throttle.current.next(target, Date.now()).value), retryInMs);
    return () => clearTimeout(id);
  }, [fraction, now]);

  // The bar follows its target like a spring and never goes back.
  const spring = useRef(new Spring(0.6));
  const [bar, setBar] = useState(0);
  const target = ready ? 1 : barTarget(rows);
  useEffect(() => {
    if (reducedMotion()) {
      setBar(spring.current.jump(target));
      return;
    }
    let frame = 0;
    let last = performance.now();
    const tick = (t: number) => {
      const v = spring.current.step(target, Math.min(0.1, (t - last) / 1000));
      last = t;
      setBar(v);
      if (v < target - 0.0005) frame = requestAnimationFrame(tick);
      else setBar(spring.current.jump(target));
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [target]);

  // The finish fades out, then hands over.
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (!ready || !onDone) return;
    const quick = reducedMotion();
    const fade = setTimeout(() => setFading(true), quick ? 400 : 700);
    const done = setTimeout(onDone, (quick ? 400 : 700) + (quick ? 160 : 240));
    return () => {
      clearTimeout(fade);
      clearTimeout(done);
    };
  }, [ready, onDone]);

  const [cancelling, setCancelling] = useState(false);

  if (sync.phase === 'opening' || (sync.phase === 'off' && !failed)) return <LoadingScreen label="Opening your store…" />;

  if (failed) {
    const raw = sync.phase === 'error' ? sync.error : sync.status.lastError;
    const notice = raw ? syncErrorText(raw) : !sync.online ? 'No internet connection.' : null;
    return (
      <StepScreen view="download-failed">
        <div className={styles.stack}>
          <h1 className={styles.title}>Setting up needs attention</h1>
          <p className={styles.lead}>
            Vorna could not finish downloading your store. Nothing is lost. Check the internet connection and try again.
          </p>
          {notice && (
            <Notice tone="danger" role="alert">
              {notice}
            </Notice>
          )}
          <Button size="l" full onClick={() => sync.retry()}>
            Try again
          </Button>
          <Button variant="secondary" full onClick={() => void auth.logout()}>
            Sign out
          </Button>
        </div>
      </StepScreen>
    );
  }

  const allDone = rows.every((r) => r.state === 'done');
  const elapsed = startedAt.current === null ? 0 : now - startedAt.current;
  const status = ready
    ? 'Ready'
    : allDone
      ? 'Finishing up…'
      : fraction === 0
        ? 'Contacting Vorna…'
        : (timeLeftText(rows, elapsed) ?? '');
  const sheen = sheenOn({ rows, ready, failed, stillForMs: now - movedAt.current });

  return (
    <StepScreen view="download" wide>
      <div className={styles.stack} data-fading={fading ? '' : undefined}>
        <h1 className={styles.title}>Setting up this computer</h1>
        <p className={styles.lead}>
          Vorna is saving your products, customers and sales on this computer, so you can keep selling when the internet
          is down. This happens only once.
        </p>
        <div className={styles.row}>
          <span className={styles.percent} data-tabular="">{percent}%</span>
          <span className={styles.muted} role="status">
            {status}
          </span>
        </div>
        <ProgressBar label="Download progress" value={bar * 100} sheen={sheen} />
        <GroupProgressList rows={rows} />
        <div className={styles.between}>
          <span className={styles.muted}>
            {ready ? 'All set.' : allDone ? 'Almost done. Please keep Vorna open.' : 'Please keep Vorna open.'}
          </span>
          {!ready && (
            <Button variant="ghost" onClick={() => setCancelling(true)}>
              Cancel
            </Button>
          )}
        </div>
      </div>
      <Dialog
        open={cancelling}
        onClose={() => setCancelling(false)}
        title="Stop setting up?"
        width={420}
        footer={
          <>
            <Button variant="secondary" autoFocus onClick={() => setCancelling(false)}>
              Keep going
            </Button>
            <Button tone="destructive" onClick={() => void auth.logout()}>
              Stop and sign out
            </Button>
          </>
        }
      >
        <p className={styles.lead}>You will be signed out. Next time you sign in, setup starts again from the beginning.</p>
      </Dialog>
    </StepScreen>
  );
}

function GroupProgressList({ rows }: { rows: ReturnType<typeof groupRows> }) {
  const list = useRef<HTMLDivElement>(null);
  const running = rows.findIndex((r) => r.state === 'running');
  // Keeps the first running group in the middle of the list.
  useEffect(() => {
    const box = list.current;
    const item = running >= 0 ? (box?.children[running] as HTMLElement | undefined) : undefined;
    if (!box || !item) return;
    box.scrollTo({ top: item.offsetTop - box.clientHeight / 2 + item.clientHeight / 2, behavior: reducedMotion() ? 'auto' : 'smooth' });
  }, [running]);
  return (
    <div className={styles.groups} ref={list}>
      {rows.map((r) => (
        <GroupProgressRow key={r.key} label={r.label} sub={r.sub} state={r.state} />
      ))}
    </div>
  );
}
