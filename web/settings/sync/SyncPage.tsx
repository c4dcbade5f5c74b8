// "Sending to Vorna": what this computer has waiting, what the cloud refused or changed, and the
// notes already seen. Removing a refused command undoes it here, so a refused sale gives its stock back.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { isInsideShell } from '../../data/native';
import { discardCommand, resolveInbox } from '../../data/sync';
import { PageLayout } from '../../shell/app';
import { useSync } from '../../shell/app/linked';
import { buildFeed, dayTime, relativeAgo, statusLong, syncErrorText, detailsText, type NeedItem } from '../../shell/app/sync-status';
import {
  Button,
  Dialog,
  EmptyBlock,
  PageActionButton,
  SkeletonRows,
  TabBar,
  TabPanel,
  Tooltip,
  copyText,
  showToast,
} from '../../shell/ui';
import styles from '../settings.module.css';

function errorText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : '';
}

function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

function removedToast(type: string): string {
  if (type === 'sale.create') return 'Sale removed. Its items are back in stock.';
  if (type.startsWith('shift.')) return "Cleared. The shift on this till hasn't changed.";
  return 'Removed from this computer.';
}

function removalWords(item: NeedItem) {
  const type = item.command?.type ?? '';
  if (type === 'sale.create')
    return {
      title: `Remove ${item.subject.about.replace(/^Sale/, 'sale')}?`,
      description: 'The sale leaves your Sales list and its items go back into stock. Vorna never gets it. Do this only if the sale did not really happen.',
      button: 'Remove sale',
      warn: true,
    };
  if (type.startsWith('shift.'))
    return {
      title: 'Clear this from the list?',
      description: "The shift stays on this till exactly as it is. Vorna online won't have it.",
      button: 'Clear it',
      warn: false,
    };
  return {
    title: 'Remove this?',
    description: 'It is taken off this computer and never sent. Vorna keeps what it already had.',
    button: 'Remove it',
    warn: true,
  };
}

type TabId = 'needs' | 'waiting' | 'seen';

export function SyncPage() {
  const sync = useSync();
  const qc = useQueryClient();
  const now = useNow(30_000);
  const engine = sync.engine;
  const pending = sync.status?.pending ?? 0;
  const feed = useQuery({
    queryKey: ['sync', 'items', pending],
    queryFn: () => buildFeed(engine!, { pendingCount: pending }),
    enabled: !!engine && sync.ready,
    placeholderData: keepPreviousData,
  });
  const [tab, setTab] = useState<TabId | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [acting, setActing] = useState(false);
  const [sending, setSending] = useState(false);
  const [removing, setRemoving] = useState<NeedItem | null>(null);

  if (!isInsideShell() || !engine || !sync.ready) {
    const inShell = isInsideShell();
    return (
      <PageLayout title="Sending to Vorna">
        <EmptyBlock
          title={inShell ? 'The store on this computer is not open' : 'This page is only in the desktop app'}
          description={
            inShell
              ? sync.phase === 'error'
                ? 'Open Vorna again, or sign out and back in.'
                : 'It will appear when setup finishes.'
              : 'You are using Vorna in a browser, so everything is read from Vorna online.'
          }
        />
      </PageLayout>
    );
  }

  const data = feed.data;
  const needs = data?.needs ?? [];
  const problems = needs.filter((n) => n.kind === 'problem').length;
  const refresh = () => qc.invalidateQueries({ queryKey: ['sync'] });
  const state = sending ? 'syncing' : (sync.status?.state ?? 'idle');
  const long = statusLong({
    online: sync.online,
    state,
    pending,
    problems,
    notes: needs.length - problems,
    lastSyncAt: sync.status?.lastSyncAt ?? null,
    nextTryAt: sync.status?.nextTryAt ?? null,
    now,
  });
  const lastError =
    sync.online && !sending && (state === 'backoff' || state === 'error') && sync.status?.lastError ? syncErrorText(sync.status.lastError) : null;
  const line = [long.line, ...long.meta].join(' · ') + (lastError ? ` · ${lastError}` : '');
  const shown: TabId = tab ?? (needs.length > 0 || pending === 0 ? 'needs' : 'waiting');

  const sendNow = async () => {
    setSending(true);
    try {
      const r = (await sync.syncNow()) as { ok?: boolean; pushed?: number; pulled?: number; error?: { kind?: string; message?: string } } | null;
      if (r && r.ok === false) {
        showToast(
          r.error?.kind === 'offline'
            ? 'No internet right now. Your work is saved here and goes when it is back.'
            : `Could not send just now. ${syncErrorText(r.error?.message ?? '')} We try again by ourselves.`,
          'error',
        );
      } else {
        showToast((r?.pushed ?? 0) + (r?.pulled ?? 0) > 0 ? 'Sent. Everything is up to date.' : 'Everything was already sent.', 'success');
      }
    } catch (e) {
      showToast(`Could not send just now. ${syncErrorText(errorText(e))} We try again by ourselves.`, 'error');
    } finally {
      setSending(false);
      void refresh();
    }
  };

  const gotIt = async (item: NeedItem) => {
    setActing(true);
    try {
      for (const id of item.inboxIds) await resolveInbox(engine, id);
    } catch (e) {
      showToast(errorText(e) || 'Could not update this note.', 'error');
    } finally {
      setActing(false);
      void refresh();
    }
  };

  const remove = async (item: NeedItem) => {
    setActing(true);
    try {
      if (item.command) await discardCommand(engine, item.command.commandId);
      for (const id of item.inboxIds) await resolveInbox(engine, id);
      setRemoving(null);
      showToast(removedToast(item.command?.type ?? ''), 'success');
    } catch (e) {
      showToast(errorText(e) || 'Could not remove it.', 'error');
    } finally {
      setActing(false);
      void refresh();
    }
  };

  const copyDetails = async (item: NeedItem) => {
    const ok = await copyText(detailsText(item, dayTime(item.at, now)));
    showToast(ok ? 'Details copied. Paste them somewhere safe before you remove it.' : 'Could not copy the details.', ok ? 'success' : 'error');
  };

  const action =
    pending === 0 && !sending && state !== 'syncing' ? null : sync.online ? (
      <PageActionButton outline icon="RefreshCw" disabled={sending || state === 'syncing'} onClick={() => void sendNow()}>
        {sending || state === 'syncing' ? 'Sending…' : 'Send now'}
      </PageActionButton>
    ) : (
      <Tooltip label="No internet right now. It sends by itself when it is back.">
        <span>
          <PageActionButton outline icon="RefreshCw" disabled>
            Send now
          </PageActionButton>
        </span>
      </Tooltip>
    );

  const needRow = (item: NeedItem) => {
    const meta = [item.subject.about, item.facts, dayTime(item.at, now), item.who].filter(Boolean).join(' · ');
    const isOpen = open === item.key;
    return (
      <div key={item.key} className={styles.item} role="listitem" aria-label={item.title}>
        <span className={styles.dot} data-tone={item.kind === 'problem' ? 'problem' : 'note'} aria-label={item.kind === 'problem' ? 'Not accepted' : 'Worth a look'} role="img" />
        <div className={styles.itemText}>
          <Button variant="link" className={styles.itemTitle} onClick={() => setOpen(isOpen ? null : item.key)} aria-expanded={isOpen}>
            {item.title}
          </Button>
          <Tooltip label={meta} whenCut>
            <span className={styles.itemLine}>{meta}</span>
          </Tooltip>
          {isOpen && (
            <div className={styles.itemOpen}>
              {item.why && <p>{item.why}</p>}
              {item.todo && <p>{item.todo}</p>}
            </div>
          )}
        </div>
        <div className={styles.itemButtons}>
          {item.subject.link && (
            <Button size="s" variant="secondary" onClick={() => (window.location.hash = item.subject.link!.to)}>
              {item.subject.link.label}
            </Button>
          )}
          {item.kind === 'problem' ? (
            <Button size="s" variant="secondary" tone="destructive" disabled={acting} onClick={() => setRemoving(item)}>
              Remove
            </Button>
          ) : (
            <Button size="s" variant="secondary" disabled={acting} onClick={() => void gotIt(item)}>
              Got it
            </Button>
          )}
        </div>
      </div>
    );
  };

  const words = removing ? removalWords(removing) : null;
  return (
    <PageLayout title="Sending to Vorna" actions={action}>
      <div className={styles.statusCard} data-tone={long.tone === 'problem' ? 'problem' : long.tone === 'ok' ? 'ok' : undefined} role="status">
        <span className={styles.dot} data-tone={long.tone} />
        <div>
          <div className={styles.statusTitle}>{long.title}</div>
          <div className={styles.muted}>{line}</div>
        </div>
      </div>
      <TabBar
        label="What this computer sends"
        value={shown}
        onChange={(id) => setTab(id as TabId)}
        tabs={[
          { id: 'needs', label: 'Needs you', mark: needs.length > 0 ? <span data-problem={problems > 0 ? '' : undefined}>{needs.length}</span> : undefined },
          { id: 'waiting', label: 'Waiting to send', mark: pending > 0 ? String(pending) : undefined },
          { id: 'seen', label: 'Seen' },
        ]}
      />
      <TabPanel id={shown}>
        <div className={styles.tabBody}>
          {!data ? (
            <SkeletonRows rows={3} />
          ) : shown === 'needs' ? (
            needs.length === 0 ? (
              <p className={styles.muted}>Nothing needs you. When Vorna changes or can't take something you did here, it shows up here with what to do.</p>
            ) : (
              <div role="list">{needs.map(needRow)}</div>
            )
          ) : shown === 'waiting' ? (
            data.waiting.length === 0 ? (
              <p className={styles.muted}>Nothing waiting. What you do on this computer goes to Vorna within a minute when there is internet.</p>
            ) : (
              <div role="list">
                {data.waiting.map((w) => (
                  <div key={w.key} className={styles.item} role="listitem">
                    <span className={styles.dot} />
                    <div className={styles.itemText}>
                      <span>{w.detail ? `${w.label} · ${w.detail}` : w.label}</span>
                      <span className={styles.itemLine}>
                        {[dayTime(w.at, now), w.who, w.attempts > 0 ? `tried ${w.attempts} ${w.attempts === 1 ? 'time' : 'times'}` : null]
                          .filter(Boolean)
                          .join(' · ')}
                        {w.error ? ` · ${syncErrorText(w.error)}` : ''}
                      </span>
                    </div>
                  </div>
                ))}
                {data.waitingMore > 0 && <p className={styles.muted}>And {data.waitingMore} older, sent in the order they were made.</p>}
              </div>
            )
          ) : data.seen.length === 0 ? (
            <p className={styles.muted}>Nothing here yet. Notes you mark "Got it" are kept here.</p>
          ) : (
            <div role="list">
              {data.seen.map((s) => (
                <div key={s.key} className={styles.item} role="listitem">
                  <span className={styles.dot} />
                  <div className={styles.itemText}>
                    <span>{s.title}</span>
                    <span className={styles.itemLine}>{[s.about, dayTime(s.at, now), `seen ${relativeAgo(s.seenAt, now)}`].join(' · ')}</span>
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      </TabPanel>
      <Dialog
        open={!!removing}
        onClose={() => setRemoving(null)}
        width={480}
        title={words?.title ?? ''}
        description={words?.description}
        footerStart={
          removing && (
            <Button variant="ghost" onClick={() => void copyDetails(removing)}>
              Copy details
            </Button>
          )
        }
        footer={
          <>
            <Button variant="secondary" onClick={() => setRemoving(null)}>
              Keep it
            </Button>
            <Button tone="destructive" disabled={acting} onClick={() => removing && void remove(removing)}>
              {words?.button}
            </Button>
          </>
        }
      >
        {removing && (
          <div className={styles.stack}>
            <div>
              <div>{removing.subject.about}</div>
              {removing.facts && <div>{removing.facts}</div>}
              <div className={styles.muted}>{[dayTime(removing.at, now), removing.who].filter(Boolean).join(' · ')}</div>
            </div>
            {words?.warn && <p className={styles.muted}>This can't be undone. Copy the details first if it may need to be entered again.</p>}
          </div>
        )}
      </Dialog>
    </PageLayout>
  );
}
