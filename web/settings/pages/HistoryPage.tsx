// How much sales history this computer keeps. Changing it downloads the store again.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { HISTORY_WINDOWS, historyWindowLabel } from '../../data/reports';
import { PageLayout } from '../../shell/app';
import { useSync } from '../../shell/app/linked';
import { useTillEnv } from '../../shell/app/shift';
import { Button, Dialog, SelectField, SettingRow, SettingsPage, SettingsSection, showToast } from '../../shell/ui';
import { errorText } from './common';

const grouped = new Intl.NumberFormat('en-US');

// The warning about size: going to "all", or to a longer window than now.
export function downloadsMore(current: number, next: number): boolean {
  return next === 0 || (current !== 0 && next > current);
}

export function HistoryPage() {
  const env = useTillEnv();
  const sync = useSync();
  const qc = useQueryClient();
  const days = useQuery({
    queryKey: ['history-days'],
    queryFn: async () => (await env.engine!.historyDays()) ?? 90,
    enabled: !!env.engine,
  });
  const [pending, setPending] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const current = days.data ?? 90;
  const snap = sync.status?.snapshot ?? null;
  const downloading = !!snap?.active;
  const hint = downloading
    ? snap.total != null
      ? `Downloading: ${grouped.format(snap.done)} of ${grouped.format(snap.total)}`
      : 'Downloading...'
    : undefined;

  const change = async () => {
    if (pending === null || !env.engine) return;
    setBusy(true);
    try {
      await env.engine.setHistoryDays(pending);
      await qc.invalidateQueries({ queryKey: ['history-days'] });
      showToast('Downloading your history again...', 'info');
      void Promise.resolve(sync.syncNow()).catch(() => undefined);
      setPending(null);
    } catch (e) {
      showToast(errorText(e) || 'Could not change the history window', 'error');
    } finally {
      setBusy(false);
    }
  };

  const label = historyWindowLabel;
  return (
    <PageLayout title="Sales history">
      <SettingsPage>
        <SettingsSection>
          <SettingRow title="Keep on this computer" hint={hint}>
            <SelectField
              aria-label="Keep on this computer"
              value={String(pending ?? current)}
              disabled={downloading || !days.isSuccess}
              options={HISTORY_WINDOWS.map((w) => ({ value: String(w.days), label: w.label }))}
              onChange={(e) => {
                const next = Number(e.target.value);
                if (next !== current) setPending(next);
              }}
            />
          </SettingRow>
        </SettingsSection>
      </SettingsPage>
      <Dialog
        open={pending !== null}
        onClose={() => setPending(null)}
        width={420}
        title="Download your history again?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setPending(null)}>
              Keep {label(current)}
            </Button>
            <Button busy={busy} onClick={() => void change()}>
              Change to {pending === null ? '' : label(pending)}
            </Button>
          </>
        }
      >
        {pending !== null && (
          <p>
            This computer will download your store again with {label(pending)} of sales history.
            {downloadsMore(current, pending) ? ' That can take a while and use a lot of data on a big store.' : ''}
            {!sync.online ? ' You are offline: it starts when the connection is back. ' : ' '}
            Selling keeps working meanwhile, and nothing waiting to sync is touched.
          </p>
        )}
      </Dialog>
    </PageLayout>
  );
}
