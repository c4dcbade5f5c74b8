// The shift rules of the front end: who may sell, the prompts at the till, the guard on quitting,
// switching user and signing out while the cashier's own shift is open, and the shift dialogs.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { hasExternalCloseHandler, setQuitAsker } from '../../../data/catalogue/quit';
import type { LocalEngine } from '../../../data/engine';
import { laterCode } from '../../../data/lib';
import { createNativeBridge, isInsideShell } from '../../../data/native';
import type { ShiftRecord, ShiftSettings, TillShift } from '../../../data/shifts';
import { whenIdle } from '../frame/preload';
import { reportsCode, shiftsCode } from '../later';
import { guardWindowClose, holdCloseWhileWorking, type WindowGuard } from '../shared/closeGuard';
import { showToast } from '../../ui';
import { useTillEnv, type TillPerson } from './env';
import type { LeaveVerb } from './dialogs';

export { useTillEnv, type TillEnv, type TillPerson } from './env';

export type LeaveKind = 'quit' | 'switch' | 'signout';

// The dialogs and the shift tables' code are fetched once someone is in, not with the start.
const dialogs = laterCode(() => import('./dialogs'));
const StartDialog = lazy(() => dialogs.load().then((m) => ({ default: m.StartDialog })));
const StaleDialog = lazy(() => dialogs.load().then((m) => ({ default: m.StaleDialog })));
const OtherShiftDialog = lazy(() => dialogs.load().then((m) => ({ default: m.OtherShiftDialog })));
const CashDialog = lazy(() => dialogs.load().then((m) => ({ default: m.CashDialog })));
const EndDialog = lazy(() => dialogs.load().then((m) => ({ default: m.EndDialog })));
const LeaveDialog = lazy(() => dialogs.load().then((m) => ({ default: m.LeaveDialog })));

const TILL_KEY = ['shifts', 'till'] as const;
const tillShift = (engine: LocalEngine) => shiftsCode.load().then((m) => m.tillShift(engine));
const setShiftLeftOpen = (engine: LocalEngine, open: boolean, id: string) =>
  shiftsCode.load().then((m) => m.setShiftLeftOpen(engine, open, id));

export interface ShiftContextValue {
  active: boolean;
  shift: ShiftRecord | null;
  settings: ShiftSettings;
  user: TillPerson | null;
  sellBlock: string | null;
  requestStart: () => void;
  requestEnd: (shift?: ShiftRecord | null) => void;
  requestCash: (kind: 'in' | 'out') => void;
  guardLeave: (kind: LeaveKind, action: () => void) => void;
  setAtTill: (flag: boolean) => void;
}

export const DEFAULT_SHIFT_SETTINGS: ShiftSettings = { requireShift: false, sharedTills: false, tolerance: 0, configured: false };

const inactive: ShiftContextValue = {
  active: false,
  shift: null,
  settings: DEFAULT_SHIFT_SETTINGS,
  user: null,
  sellBlock: null,
  requestStart: () => undefined,
  requestEnd: () => undefined,
  requestCash: () => undefined,
  guardLeave: (_kind, action) => action(),
  setAtTill: () => undefined,
};

const ShiftContext = createContext<ShiftContextValue>(inactive);

export function useShift(): ShiftContextValue {
  return useContext(ShiftContext);
}

export const NEED_SHIFT = 'Start your shift to sell. Count the cash in your drawer first.';

export function otherShiftBlock(name: string | null | undefined): string {
  return `${name || 'Someone else'}'s shift is open on this till. Ask them to end it, or ask a manager to close it.`;
}

export function sellBlockFor(
  active: boolean,
  settings: ShiftSettings,
  shift: ShiftRecord | null,
  user: TillPerson | null,
): string | null {
  if (!active || !settings.requireShift) return null;
  if (!shift) return NEED_SHIFT;
  if (shift.openedBy?.id !== user?.id && !settings.sharedTills) return otherShiftBlock(shift.openedBy?.name);
  return null;
}

type Dialog =
  | { kind: 'start' }
  | { kind: 'stale'; shift: ShiftRecord }
  | { kind: 'other'; shift: ShiftRecord }
  | { kind: 'cash'; dir: 'in' | 'out' }
  | { kind: 'end'; shift: ShiftRecord; after?: () => void; cancel?: () => void };

// "End your shift first?" stands on its own, over whatever dialog is open: a close of the window can
// come while another dialog is still finishing (the start dialog puts itself away once its shift is
// read back), and the question must outlive it. Someone always hears its answer.
interface LeaveQuestion {
  shift: ShiftRecord;
  verb: LeaveVerb;
  quit: boolean;
  go: () => void;
  cancel: () => void;
}

const VERBS: Record<LeaveKind, LeaveVerb> = { quit: 'quit Vorna', switch: 'switch user', signout: 'sign out' };

function leaveQuestion(shift: ShiftRecord, kind: LeaveKind, go: () => void, cancel: () => void): LeaveQuestion {
  let answered = false;
  const once = (fn: () => void) => () => {
    if (answered) return;
    answered = true;
    fn();
  };
  return { shift, verb: VERBS[kind], quit: kind === 'quit', go: once(go), cancel: once(cancel) };
}

export function ShiftProvider({ children }: { children: ReactNode }) {
  const env = useTillEnv();
  const qc = useQueryClient();
  const engine = env.engine;
  const active = env.ready && !!engine;
  const user = env.operator;
  const [atTill, setAtTillState] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  // A dialog closing puts away only itself, never one that has taken its place meanwhile.
  const closeOnly = useCallback((which: Dialog) => setDialog((cur) => (cur === which ? null : cur)), []);
  const [question, setQuestion] = useState<LeaveQuestion | null>(null);
  const asking = useRef<LeaveQuestion | null>(null);
  const ask = useCallback((q: LeaveQuestion | null) => {
    const was = asking.current;
    asking.current = q;
    setQuestion(q);
    // One put away unanswered by another: whoever waits for it hears "stay" rather than nothing.
    if (was && was !== q && q) was.cancel();
  }, []);

  // Refreshed after every sale, so the settings and the open shift with its drawer figures come in
  // one read rather than a query each.
  const tillQ = useQuery({ queryKey: TILL_KEY, queryFn: () => tillShift(engine!), enabled: active });
  // A sale's own write reads the shift back, so the panel needs no call of its own after it.
  useEffect(() => {
    if (!active) return;
    let off: (() => void) | null = null;
    let gone = false;
    shiftsCode
      .load()
      .then((m) => {
        if (!gone) off = engine!.addReadBack(m.tillShiftReadBack(engine!, TILL_KEY));
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, [active, engine]);
  const storedSettings = tillQ.data?.settings;

  const settings = active ? (storedSettings ?? DEFAULT_SHIFT_SETTINGS) : DEFAULT_SHIFT_SETTINGS;
  const shift = active ? (tillQ.data?.shift ?? null) : null;
  const mine = !!shift && !!user && shift.status === 'open' && shift.openedBy?.id === user.id;
  const sellBlock = sellBlockFor(active, settings, shift, user);

  const refresh = useCallback(() => qc.invalidateQueries({ queryKey: ['shifts'] }), [qc]);

  // Shifts are required from a store's first day, until the owner turns them off.
  useEffect(() => {
    if (!active || !storedSettings || storedSettings.configured) return;
    shiftsCode
      .load()
      .then((m) => m.setShiftSettings(engine!, { requireShift: true, sharedTills: false, tolerance: 0 }))
      .then(() => refresh())
      .catch(() => undefined);
  }, [active, engine, storedSettings, refresh]);

  // The prompt at the till, once per person.
  const prompted = useRef<string | null>(null);
  useEffect(() => {
    if (!user) prompted.current = null;
  }, [user]);
  useEffect(() => {
    if (!active || !user || !atTill || !storedSettings?.configured || !tillQ.isSuccess) return;
    if (prompted.current === user.id) return;
    return reportsCode.whenLoaded(({ shiftPrompt }) => {
      if (prompted.current === user.id) return;
      prompted.current = user.id;
      const choice = shiftPrompt(user, shift, settings, Date.now());
      if (choice === 'start') setDialog({ kind: 'start' });
      else if (choice === 'stale' && shift) setDialog({ kind: 'stale', shift });
      else if (choice === 'other' && shift) setDialog({ kind: 'other', shift });
      else if (mine && shift?.leftOpenAt) {
        setShiftLeftOpen(engine!, false, shift.id)
          .then(() => refresh())
          .catch(() => undefined);
      }
    });
  }, [active, user, atTill, storedSettings, tillQ.isSuccess, shift, settings, mine, engine, refresh]);

  // The dialogs' code arrives in a quiet moment once someone is in, so a prompt never waits for it.
  useEffect(() => {
    if (!active) return;
    return whenIdle(() => void dialogs.load().catch(() => undefined));
  }, [active]);

  // Leaving the till puts away the prompts that belong to it.
  useEffect(() => {
    if (atTill) return;
    setDialog((d) => (d && (d.kind === 'start' || d.kind === 'stale' || d.kind === 'other') ? null : d));
  }, [atTill]);

  const askLeave = useCallback(
    (kind: LeaveKind, go: () => void, cancel: () => void) => {
      if (!mine || !shift) return go();
      ask(leaveQuestion(shift, kind, go, cancel));
    },
    [mine, shift, ask],
  );

  // Quitting asks first while the cashier's own shift is open, and inside the desktop program the
  // window's close waits for that answer. Both stand before the shift's start is sent: a close that
  // comes while it is on its way waits for its outcome and then asks, and one that comes before
  // ends the program with no shift open.
  const ownShift = useRef<ShiftRecord | null>(null);
  if (mine && shift) ownShift.current = shift;
  const starting = useRef<Promise<ShiftRecord | null> | null>(null);
  const closeGuard = useRef<WindowGuard | null>(null);
  const standGuard = useCallback((): Promise<void> => {
    setQuitAsker(async () => {
      const s =
        ownShift.current ??
        (starting.current ? await starting.current : null) ??
        // Asked before the till has read back a shift just written: the close waits for that read.
        (engine ? await tillShift(engine).then((t) => t.shift, () => null) : null);
      if (!s) return true;
      return new Promise<boolean>((resolve) => ask(leaveQuestion(s, 'quit', () => resolve(true), () => resolve(false))));
    });
    if (!closeGuard.current && isInsideShell() && !hasExternalCloseHandler()) closeGuard.current = guardWindowClose(createNativeBridge());
    return closeGuard.current?.up ?? Promise.resolve();
  }, [engine, ask]);
  const dropGuard = useCallback(() => {
    ownShift.current = null;
    starting.current = null;
    setQuitAsker(null);
    closeGuard.current?.();
    closeGuard.current = null;
  }, []);
  useEffect(() => {
    if (!mine) return;
    void standGuard();
    return dropGuard;
  }, [mine, standGuard, dropGuard]);
  useEffect(() => dropGuard, [dropGuard]);

  const guardStart = useCallback(
    async (start: () => Promise<ShiftRecord>) => {
      await standGuard();
      const run = start();
      const outcome = run.then(
        (s) => s ?? null,
        () => null,
      );
      starting.current = outcome;
      try {
        const opened = await run;
        if (opened) ownShift.current = opened;
        return opened;
      } finally {
        // A start that failed may still have been stored (its read back failing after the write):
        // the guard stays, and a close then asks the store.
        if (starting.current === outcome) starting.current = null;
      }
    },
    [standGuard],
  );

  const started = useCallback(
    (opened: ShiftRecord | null) => {
      if (opened) {
        ownShift.current = opened;
        void standGuard();
        qc.setQueryData<TillShift>(TILL_KEY, (old) => ({ settings: old?.settings ?? settings, shift: opened }));
      }
      return refresh();
    },
    [qc, settings, standGuard, refresh],
  );

  const value = useMemo<ShiftContextValue>(
    () => ({
      active,
      shift,
      settings,
      user,
      sellBlock,
      requestStart: () => active && setDialog({ kind: 'start' }),
      requestEnd: (s) => {
        const target = s ?? shift;
        if (active && target) setDialog({ kind: 'end', shift: target });
      },
      requestCash: (dir) => active && shift && setDialog({ kind: 'cash', dir }),
      guardLeave: (kind, action) => askLeave(kind, action, () => undefined),
      setAtTill: (flag) => setAtTillState(flag),
    }),
    [active, shift, settings, user, sellBlock, askLeave],
  );

  const d = dialog;
  const close = () => d && closeOnly(d);
  const q = question;
  return (
    <ShiftContext.Provider value={value}>
      {children}
      <Suspense fallback={null}>
        {active && engine && d?.kind === 'start' && <StartDialog engine={engine} onClose={close} guardStart={guardStart} onDone={started} />}
        {active && engine && d?.kind === 'stale' && (
          <StaleDialog
            shift={d.shift}
            onKeep={() => {
              close();
              if (d.shift.leftOpenAt) setShiftLeftOpen(engine, false, d.shift.id).then(refresh).catch(() => undefined);
            }}
            onEnd={() =>
              setDialog({
                kind: 'end',
                shift: d.shift,
                after: () => (settings.requireShift ? setDialog({ kind: 'start' }) : undefined),
              })
            }
          />
        )}
        {active && d?.kind === 'other' && (
          <OtherShiftDialog
            shift={d.shift}
            canForce={env.can('shifts:close_any')}
            onClose={close}
            onEnd={() => setDialog({ kind: 'end', shift: d.shift })}
          />
        )}
        {active && engine && shift && d?.kind === 'cash' && (
          <CashDialog engine={engine} dir={d.dir} shiftId={shift.id} onClose={close} onDone={refresh} />
        )}
        {active && engine && d?.kind === 'end' && (
          <EndDialog
            engine={engine}
            shift={d.shift}
            user={user}
            tolerance={settings.tolerance}
            onEnded={refresh}
            onClose={(ended) => {
              closeOnly(d);
              if (ended) d.after?.();
              else d.cancel?.();
            }}
          />
        )}
        {active && engine && q && (
          <LeaveDialog
            shift={q.shift}
            verb={q.verb}
            shared={settings.sharedTills}
            onCancel={() => {
              ask(null);
              q.cancel();
            }}
            onEnd={() => {
              ask(null);
              // Counting takes longer than the window waits for an answer to its close.
              if (q.quit && isInsideShell()) holdCloseWhileWorking(createNativeBridge());
              setDialog({ kind: 'end', shift: q.shift, after: q.go, cancel: q.cancel });
            }}
            onKeep={async () => {
              ask(null);
              try {
                await setShiftLeftOpen(engine, true, q.shift.id);
                await refresh();
              } catch (e) {
                showToast((e instanceof Error && e.message) || 'That did not work. Nothing was changed.', 'error');
              }
              q.go();
            }}
          />
        )}
      </Suspense>
    </ShiftContext.Provider>
  );
}
