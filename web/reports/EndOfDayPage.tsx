// The end of one day: each drawer against its count, the other ways customers paid, and who sold what.
import { Fragment, useMemo, useState } from 'react';
import { Link } from 'react-router-dom';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import type { LocalEngine } from '../data/engine';
import { money } from '../data/money';
import {
  clockTime,
  endOfDayCsv,
  endOfDayFigures,
  endOfDayHtml,
  expectedCash,
  loadReportData,
  localDayKey,
  localZone,
  longDayLabel,
  periodKey,
  reportFileName,
  shiftStatusLabel,
  shiftTimeText,
  singleDayPeriod,
  summarizeDayShifts,
  timeSpan,
  varianceShort,
  addDaysToKey,
  weekdayOfKey,
  WEEKDAYS,
  SHORT_MONTHS,
  type Period,
} from '../data/reports';
import { cashDrawer, listShifts } from '../data/shifts';
import { PageLayout, useStore } from '../shell/app';
import { Button, LoadErrorBlock, useToast } from '../shell/ui';
import { useEngine } from './data';
import { printReport } from './print';
import { countWords } from './insights';
import { Card, PeriodPicker, Placeholder, styles as s, Table, Tile, Tiles, useCsvSave } from './widgets';

const zone = localZone;

export function dayPickerLabel(day: string, today: string): string {
  if (day === today) return 'Today';
  if (day === addDaysToKey(today, -1)) return 'Yesterday';
  const [y, m, d] = day.split('-').map(Number);
  if (!y || !m || !d) return 'Pick a day';
  return `${WEEKDAYS[weekdayOfKey(day)].slice(0, 3)}, ${d} ${SHORT_MONTHS[m - 1]} ${y}`;
}

function sales(n: number) {
  return countWords(n, 'sale');
}

function dayQuery(engine: LocalEngine | null, period: Period | null) {
  return {
    queryKey: ['reports', 'day', periodKey(period)],
    queryFn: ({ signal }: { signal: AbortSignal }) => loadReportData(engine!, period!, { signal, read: 'sales' }),
    staleTime: 30_000,
  };
}

// Today's sales are asked for as the route is chosen, so the store is already answering by the time
// the page has drawn itself and asks for them.
export function EndOfDayRoute() {
  const client = useQueryClient();
  const engine = useEngine();
  useState(() => {
    const period = singleDayPeriod(localDayKey(Date.now()), zone);
    if (engine && period) void client.prefetchQuery(dayQuery(engine, period));
  });
  return <EndOfDayPage />;
}

export function EndOfDayPage() {
  const store = useStore();
  const engine = useEngine();
  const toast = useToast();
  const save = useCsvSave(store.native);
  const today = localDayKey(Date.now());
  const [day, setDay] = useState(today);
  const period = useMemo(() => singleDayPeriod(day, zone), [day]);
  const mayAll = store.can('shifts:view_all');
  const seesStaff = store.can('reports:view');
  const userId = store.user?.id ?? '-';
  const enabled = !!engine && !!period;
  // The day's figures need its sales and returns only, not the products and stock the reports page
  // works out as well, so they are kept apart from that page's data.
  const data = useQuery({
    ...dayQuery(engine, period),
    enabled,
  });
  const shifts = useQuery({
    queryKey: ['shifts', 'report', periodKey(period), mayAll, userId],
    queryFn: () => listShifts(engine!, { from: period!.from, to: period!.to, operatorId: mayAll ? null : userId }, 1000, 0),
    enabled,
  });
  const legacy = useQuery({
    queryKey: ['reports', 'cash-drawer', day],
    queryFn: () => cashDrawer(engine!, day),
    enabled,
  });
  const f = data.data ? endOfDayFigures(data.data.view) : null;
  const dayShifts = summarizeDayShifts(shifts.data ?? []);
  const dayText = longDayLabel(day);
  const storeName = store.store?.identity.profile?.name || 'Your store';

  const exportCsv = () => {
    if (!f) return;
    void save(reportFileName('End_of_day', day), endOfDayCsv(day, seesStaff ? f : { ...f, staff: [] }, dayShifts));
  };
  const print = async () => {
    if (!f) return;
    const body = endOfDayHtml(seesStaff ? f : { ...f, staff: [] }, {
      storeName,
      dayText,
      printedAtText: shiftTimeText(new Date().toISOString()),
      zone,
      shifts: dayShifts,
      legacy: legacy.data ?? null,
    });
    const ok = await printReport(`End of day ${dayText}`, body);
    if (!ok) toast.error('Printing didn\u2019t start. Try again, or use Export.');
  };

  const ended = dayShifts.closed;
  const stillOpen = dayShifts.open;
  return (
    <PageLayout
      title="End of day"
      showBack={seesStaff}
      actions={
        <>
          <Button variant="secondary" icon="Download" disabled={!f} onClick={exportCsv}>
            Export
          </Button>
          <Button variant="secondary" icon="Printer" disabled={!f} onClick={() => void print()}>
            Print
          </Button>
        </>
      }
    >
      <div className={s.stack}>
        <div className={s.between}>
          <PeriodPicker
            // At the left of the page: the pop-over opens to the right of its button.
            align="start"
            single
            label={dayPickerLabel(day, today)}
            presets={[
              { key: today, label: 'Today' },
              { key: addDaysToKey(today, -1), label: 'Yesterday' },
            ]}
            value={day}
            onPreset={setDay}
            onCustom={(a) => setDay(a)}
          />
          {(day === today || day === addDaysToKey(today, -1)) && <span className={s.sub}>{dayText}</span>}
        </div>
        {data.isError ? (
          <LoadErrorBlock noun="the day" retry={() => data.refetch()} />
        ) : !f || !shifts.data ? (
          <Placeholder tiles={4} rows={3} label="Working out the day" />
        ) : (
          <>
            <Tiles label="The day at a glance">
              <Tile
                label="Cash count"
                value={ended === 0 ? '—' : varianceShort(dayShifts.variance)}
                tone={ended > 0 && dayShifts.variance < 0 ? 'bad' : undefined}
                sub={
                  dayShifts.shifts.length === 0
                    ? 'No shift on this day'
                    : ended === 0
                      ? `${countWords(stillOpen, 'shift')} still open`
                      : `Should be ${money(dayShifts.expected)} · counted ${money(dayShifts.counted)}`
                }
              />
              <Tile label="Sales for the day" value={money(f.netSales)} sub={`${sales(f.salesCount)} · ${countWords(f.items, 'item')}`} />
              <Tile
                label="Bank transfers"
                value={money(f.transfer.total - f.transfer.refunded)}
                sub={
                  <>
                    {f.transfer.unconfirmedCount > 0 ? (
                      <>
                        {f.transfer.unconfirmedCount} not confirmed ·{' '}
                        <Link to="/sales?view=unconfirmed" className={s.link}>
                          Check them
                        </Link>
                      </>
                    ) : f.transfer.count === 0 && f.transfer.refunded === 0 ? (
                      'None'
                    ) : (
                      `${sales(f.transfer.count)}, all confirmed`
                    )}
                    {givenBack(f.transfer.refunded)}
                  </>
                }
              />
              <Tile
                label="Card"
                value={money(f.card.total - f.card.refunded)}
                sub={f.card.count === 0 && f.card.refunded === 0 ? 'None' : `${sales(f.card.count)}${givenBack(f.card.refunded)}`}
              />
            </Tiles>
            <Card title="Cash by shift">
              <p className={s.sub}>What each drawer should hold against what was counted when the shift ended.</p>
              {dayShifts.shifts.length === 0 ? (
                <p className={s.sub}>No shift was started on this day, so there is no cash count. Start a shift at the till to count the drawer.</p>
              ) : (
                <Table
                  label="Cash by shift"
                  rows={dayShifts.shifts}
                  rowKey={(r) => r.id}
                  columns={[
                    {
                      key: 'p',
                      label: 'Shift',
                      render: (r) => (
                        <>
                          <div className={s.strong}>{r.openedBy?.name || 'Not recorded'}</div>
                          <div className={s.small}>
                            {r.status === 'open'
                              ? `From ${clockTime(r.openedAtMs ?? 0)}`
                              : `${clockTime(r.openedAtMs ?? 0)} to ${r.closedAtMs ? clockTime(r.closedAtMs) : '?'}`}{' '}
                            · {shiftStatusLabel(r)}
                          </div>
                        </>
                      ),
                    },
                    { key: 'e', label: 'Should be', num: true, render: (r) => money(expectedCash(r)) },
                    { key: 'c', label: 'Counted', num: true, render: (r) => (r.countedCash === null ? 'Not yet' : money(r.countedCash)) },
                    {
                      key: 'd',
                      label: 'Difference',
                      num: true,
                      render: (r) => (r.status === 'open' || r.variance === null ? '—' : <span className={r.variance < 0 ? s.bad : undefined}>{varianceShort(r.variance)}</span>),
                    },
                    { key: 'l', label: '', render: (r) => <Link to={`/shifts/${r.id}`} className={s.link}>{r.status === 'open' ? 'End it' : 'Open'}</Link> },
                  ]}
                />
              )}
              {stillOpen > 0 && ended > 0 && (
                <p className={s.small}>
                  {stillOpen === 1
                    ? '1 shift is still open, so its cash isn\u2019t in the figure above until it\u2019s ended.'
                    : `${stillOpen} shifts are still open, so their cash isn\u2019t in the figure above until they\u2019re ended.`}
                </p>
              )}
              {legacy.data && (
                <p className={s.small}>
                  {`Before shifts, opening cash was typed in by hand for this day: ${money(legacy.data.opening)}${legacy.data.added > 0 ? `, ${money(legacy.data.added)} added` : ''}${legacy.data.paidOut > 0 ? `, ${money(legacy.data.paidOut)} paid out` : ''}${legacy.data.note ? ` (${legacy.data.note})` : ''}. It\u2019s kept for your records and isn\u2019t part of the shifts.`}
                </p>
              )}
            </Card>
            <div className={s.row}>
              <div className={s.grow}>
                <Card title="The rest of the day">
                  <Row label={`Cash sales (${f.cash.count})`} value={money(f.cash.sold)} />
                  {f.cash.refunded > 0 && <Row label="Cash given back for returns" value={`\u2212${money(f.cash.refunded)}`} />}
                  {f.other.map((o) => (
                    <Fragment key={o.method}>
                      <Row label={`${o.label} (${o.count})`} value={money(o.total)} />
                      {o.refunded > 0 && <Row label={`${o.label} given back for returns`} value={`\u2212${money(o.refunded)}`} />}
                    </Fragment>
                  ))}
                  <Row label="Discounts given" value={f.discounts > 0 ? money(f.discounts) : 'None'} />
                  <Row label="Returns made today" value={f.returns.count > 0 ? `${money(f.returns.total)} · ${countWords(f.returns.count, 'return')}` : 'None'} />
                  <Row label="First and last sale" value={f.firstAtMs !== null && f.lastAtMs !== null ? timeSpan(f.firstAtMs, f.lastAtMs, zone) : 'No sales'} />
                </Card>
              </div>
              {seesStaff && (
                <div className={s.grow}>
                  <Card title="By staff">
                    {f.staff.length === 0 ? (
                      <p className={s.sub}>No sales on this day.</p>
                    ) : (
                      f.staff.map((r) => <Row key={r.name} label={r.name} value={`${money(r.net)} · ${sales(r.count)}`} />)
                    )}
                  </Card>
                </div>
              )}
            </div>
          </>
        )}
      </div>
    </PageLayout>
  );
}

// What went back the same way, beside what a way of paying took: a tile's figure is what the bank
// or the card machine settles for the day.
function givenBack(refunded: number): string {
  return refunded > 0 ? ` · ${money(refunded)} given back` : '';
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className={s.listRow}>
      <span>{label}</span>
      <span className={s.num}>{value}</span>
    </div>
  );
}

