// How shifts and the cash drawer work on this store.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { parseKobo } from '../../data/money';
import { setShiftSettings, shiftSettings, type ShiftSettings } from '../../data/shifts';
import { PageLayout } from '../../shell/app';
import { DEFAULT_SHIFT_SETTINGS, useTillEnv } from '../../shell/app/shift';
import { Field, SaveBar, SettingRow, SettingsPage, SettingsSection, Switch, TextField, showToast } from '../../shell/ui';
import { errorText, saved } from './common';

export function toleranceText(kobo: number): string {
  return (kobo / 100).toFixed(2).replace(/\.00$/, '');
}

export function ShiftsPage() {
  const env = useTillEnv();
  const qc = useQueryClient();
  // Read here, not from the shift provider: that one only loads while the till's shift rules are in play.
  const query = useQuery({ queryKey: ['shifts', 'settings'], queryFn: () => shiftSettings(env.engine!), enabled: !!env.engine });
  const settings = query.data ?? DEFAULT_SHIFT_SETTINGS;
  const [text, setText] = useState(toleranceText(settings.tolerance));
  const [busy, setBusy] = useState(false);
  useEffect(() => setText(toleranceText(settings.tolerance)), [settings.tolerance]);

  const kobo = parseKobo(text);
  const save = async (patch: Partial<Pick<ShiftSettings, 'requireShift' | 'sharedTills' | 'tolerance'>>) => {
    if (!env.engine) return;
    setBusy(true);
    try {
      await setShiftSettings(env.engine, patch);
      await qc.invalidateQueries({ queryKey: ['shifts'] });
      saved();
    } catch (e) {
      showToast(errorText(e) || "Couldn't save. Try again.", 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageLayout title="Shifts and cash drawer">
      <SettingsPage>
        <SettingsSection>
          <SettingRow title="Open a shift to sell" hint="Cashiers count the cash in their drawer before they can sell.">
            <Switch label="Open a shift to sell" checked={settings.requireShift} disabled={busy} onCheckedChange={(on) => void save({ requireShift: on })} />
          </SettingRow>
          <SettingRow
            title="Shared tills"
            hint="Another person may sell on a shift someone else started. Off: they are asked to switch shift, and a manager can end the other shift."
          >
            <Switch label="Shared tills" checked={settings.sharedTills} disabled={busy} onCheckedChange={(on) => void save({ sharedTills: on })} />
          </SettingRow>
          <SettingRow
            title="Difference allowed without a note"
            hint={
              kobo === null
                ? undefined
                : 'In naira. When the cash counted at the end is over or short by more than this, the cashier writes a note. 0 means any difference needs a note.'
            }
          >
            <Field error={kobo === null ? 'Type an amount in naira, like 500.' : undefined}>
              <TextField
                aria-label="Difference allowed without a note"
                inputMode="decimal"
                tabular
                style={{ width: '9rem' }}
                value={text}
                onChange={(e) => setText(e.target.value)}
              />
            </Field>
          </SettingRow>
        </SettingsSection>
      </SettingsPage>
      <SaveBar
        show={text !== toleranceText(settings.tolerance) && kobo !== settings.tolerance}
        busy={busy}
        canSave={kobo !== null}
        onDiscard={() => setText(toleranceText(settings.tolerance))}
        onSave={() => kobo !== null && void save({ tolerance: kobo })}
      />
    </PageLayout>
  );
}
