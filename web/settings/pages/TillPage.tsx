// The till's own settings, kept on this computer.
import { PageLayout, useStore } from '../../shell/app';
import { useLocalRecord } from '../../shell/app/shared/receipt';
import { keyboardSettings, tillSettings } from '../../shell/app/shared/till-settings';
import { SelectField, SettingRow, SettingsPage, SettingsSection, Switch } from '../../shell/ui';
import styles from '../settings.module.css';
import { saved } from './common';

const OPEN_CHOICES = [2, 3, 4, 5, 6, 7, 8, 9, 10];

export function TillPage() {
  const store = useStore();
  const till = useLocalRecord(tillSettings);
  const keyboard = useLocalRecord(keyboardSettings);
  const setTill = (change: Parameters<typeof tillSettings.set>[0]) => {
    tillSettings.set(change);
    saved();
  };
  return (
    <PageLayout title="Till">
      <SettingsPage>
        <SettingsSection>
          <SettingRow
            title="Sales open at once"
            hint="The sale on screen and the ones on hold, each in its own tab. When this many are open, one has to be finished before the next customer."
          >
            <SelectField
              aria-label="Sales open at once"
              value={String(till.maxOpen)}
              options={OPEN_CHOICES.map((n) => ({ value: String(n), label: String(n) }))}
              onChange={(e) => setTill({ maxOpen: Number(e.target.value) })}
            />
          </SettingRow>
          <SettingRow
            title="Clear held sales at the end of the day"
            hint="Sales still on hold from an earlier day leave the till after midnight. A sale waiting on a transfer stays until it is finished."
          >
            <Switch label="Clear held sales at the end of the day" checked={till.clearHeldAtDayEnd} onCheckedChange={(on) => setTill({ clearHeldAtDayEnd: on })} />
          </SettingRow>
          {store.mode !== 'offline' && (
            <SettingRow
              title="Match transfers"
              hint="The cashier picks each transfer from the transfers received before the sale completes, and a sale on hold waits for its money. Needs internet. Off, a transfer completes like cash."
            >
              <Switch label="Match transfers" checked={till.matchTransfers} onCheckedChange={(on) => setTill({ matchTransfers: on })} />
            </SettingRow>
          )}
          <SettingRow
            title="Ask for the card reference"
            hint="On a card sale the cashier types the reference number and the last 4 digits of the card from the terminal's slip, and cannot finish without them. They are what your bank's statement lists, so card payments can be matched to sales."
          >
            <Switch label="Ask for the card reference" checked={till.requireCardRef} onCheckedChange={(on) => setTill({ requireCardRef: on })} />
          </SettingRow>
          <SettingRow
            title="On-screen keyboard for search"
            hint="For a touch screen with no keyboard: tapping the search box opens a keyboard on the screen. The scanner works either way."
          >
            <Switch
              label="On-screen keyboard for search"
              checked={keyboard.searchKeyboard}
              onCheckedChange={(on) => {
                keyboardSettings.set({ searchKeyboard: on });
                saved();
              }}
            />
          </SettingRow>
          <SettingRow title="Number keypad" hint="Quantity and Cash received always open a number keypad. A keyboard or number pad types into it too.">
            <span className={styles.muted}>Always on</span>
          </SettingRow>
        </SettingsSection>
      </SettingsPage>
    </PageLayout>
  );
}
