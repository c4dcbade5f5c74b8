// What the printed receipt carries and how it prints, with the example sale drawn beside the settings.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { businessApi } from '../../data/cloud';
import { isInsideShell } from '../../data/native';
import { PageLayout, useStore } from '../../shell/app';
import { ReceiptView, buildReceipt, receiptSettings, useLocalRecord, type ReceiptSettings } from '../../shell/app/shared/receipt';
import { closeWindow, windowLabels } from '../../shell/native';
import { Field, SaveBar, SelectField, SettingRow, SettingsPage, SettingsSection, Switch, TextField, showToast } from '../../shell/ui';
import styles from '../settings.module.css';

const CUSTOMER_WINDOW = 'customer';

// The customer's window belongs to the till; when its switch goes off it must not outlive the save.
async function closeCustomerWindow(): Promise<void> {
  if (!isInsideShell()) return;
  try {
    if ((await windowLabels()).includes(CUSTOMER_WINDOW)) await closeWindow(CUSTOMER_WINDOW);
  } catch {
    // a window that is already gone is what we wanted
  }
}

export function exampleSale(now: string): Record<string, unknown> {
  return {
    reference: '0038658456740',
    created_at: now,
    operator: { name: 'Amaka' },
    customer_info: { name: 'Tunde Bakare' },
    items: [
      { name: 'Golden Penny semovita 1kg', quantity: 4, price: 1150, subtotal: 4600, total: 4600 },
      { name: 'Peak milk tin 400g', quantity: 1, price: 3800, subtotal: 3800, total: 3800 },
      { name: 'Indomie noodles 70g', quantity: 6, price: 400, subtotal: 2400, total: 2400 },
    ],
    subtotal: 10800,
    total: 10800,
    total_discount: 0,
    payment: { method: 'cash', amount: 15000 },
    change: 4200,
  };
}

export function ReceiptPage() {
  const store = useStore();
  const stored = useLocalRecord(receiptSettings);
  const [draft, setDraft] = useState<ReceiptSettings>(stored);
  useEffect(() => setDraft(stored), [stored]);
  const business = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false });
  const record = useMemo(() => ({ ...(store.install?.store ?? {}), ...((business.data as object | undefined) ?? {}) }), [business.data, store.install]);
  const data = useMemo(() => buildReceipt(exampleSale(new Date().toISOString()), record), [record]);
  const offline = store.mode === 'offline';
  const hasLogo = !!data.businessLogo;
  const taxId = data.businessTaxId;
  const shown: ReceiptSettings = { ...draft, showLogo: draft.showLogo && hasLogo, showTaxId: draft.showTaxId && !!taxId };
  const dirty = JSON.stringify(draft) !== JSON.stringify(stored);
  const set = (change: Partial<ReceiptSettings>) => setDraft((d) => ({ ...d, ...change }));

  const save = () => {
    const next = receiptSettings.set(draft);
    if (!next.customerScreen) void closeCustomerWindow();
    showToast('Receipt saved', 'success');
  };

  return (
    <PageLayout title="Receipt" wide>
      <div className={styles.receiptWrap}>
        <div className={styles.receiptPage}>
          <SettingsPage>
            <SettingsSection title="At the foot" hint="Your own words, printed under the payment. Leave one empty to leave it out.">
              <Field label="Message" hint="A thank-you, a promotion, your opening hours.">
                <TextField maxLength={120} value={draft.message} placeholder="Thank you for shopping with us" onChange={(e) => set({ message: e.target.value })} />
              </Field>
              <Field label="Returns" hint="How long goods can come back, and on what terms.">
                <TextField
                  maxLength={120}
                  value={draft.returns}
                  placeholder="e.g. Returns within 7 days with this receipt"
                  onChange={(e) => set({ returns: e.target.value })}
                />
              </Field>
            </SettingsSection>
            <SettingsSection
              title="On the receipt"
              hint="The store, the receipt number, the date, the cashier, the items, the total and the payment are always printed."
            >
              <SettingRow
                title="Your logo"
                hint={
                  hasLogo
                    ? "Over the store's name, in black and white, as receipt printers print it."
                    : offline
                      ? 'Add your logo in Store details first.'
                      : 'Add your logo in Business details first.'
                }
              >
                <Switch label="Your logo" checked={shown.showLogo} disabled={!hasLogo} onCheckedChange={(on) => set({ showLogo: on })} />
              </SettingRow>
              <SettingRow title="The customer's name" hint="When the sale has a customer.">
                <Switch label="The customer's name" checked={draft.showCustomer} onCheckedChange={(on) => set({ showCustomer: on })} />
              </SettingRow>
              <SettingRow title="How many items" hint="The number of items, over the total.">
                <Switch label="How many items" checked={draft.showItemCount} onCheckedChange={(on) => set({ showItemCount: on })} />
              </SettingRow>
              <SettingRow title="Tax ID (TIN)" hint={taxId ? `Under your address: TIN ${taxId}.` : 'Add your Tax ID in Business details first.'}>
                <Switch label="Tax ID (TIN)" checked={shown.showTaxId} disabled={!taxId} onCheckedChange={(on) => set({ showTaxId: on })} />
              </SettingRow>
            </SettingsSection>
            <SettingsSection title="Printing" hint="For the printer on this computer.">
              <SettingRow title="Type" hint="Vorna's own letters, or the typewriter look of a classic till. Both print on any receipt printer.">
                <SelectField
                  aria-label="Type"
                  value={draft.font}
                  options={[
                    { value: 'sans', label: 'Vorna' },
                    { value: 'mono', label: 'Typewriter' },
                  ]}
                  onChange={(e) => set({ font: e.target.value as ReceiptSettings['font'] })}
                />
              </SettingRow>
              <SettingRow title="Paper" hint="The width of the till roll in your printer.">
                <SelectField
                  aria-label="Paper"
                  value={draft.paper}
                  options={[
                    { value: '80', label: '80mm roll' },
                    { value: '58', label: '58mm roll' },
                  ]}
                  onChange={(e) => set({ paper: e.target.value as ReceiptSettings['paper'] })}
                />
              </SettingRow>
              <SettingRow title="Print after every sale" hint="Complete sale prints the receipt straight away. The same switch is on the till.">
                <Switch label="Print after every sale" checked={draft.autoPrint} onCheckedChange={(on) => set({ autoPrint: on })} />
              </SettingRow>
            </SettingsSection>
            <SettingsSection title="Customer screen" hint="For a second monitor at the till, facing the customer.">
              <SettingRow
                title="Show the sale to the customer"
                hint="A second monitor plugged into this computer shows the receipt as it prints, the total and how to pay. Turn it off when the second monitor is your own."
              >
                <Switch label="Show the sale to the customer" checked={draft.customerScreen} onCheckedChange={(on) => set({ customerScreen: on })} />
              </SettingRow>
            </SettingsSection>
          </SettingsPage>
          <aside className={styles.preview} aria-label="How the receipt prints">
            <span className={styles.previewTitle}>How the receipt prints</span>
            <div className={styles.paper} style={{ width: draft.paper === '58' ? 181 : 272 }}>
              <ReceiptView data={data} settings={shown} />
            </div>
            <span className={styles.caption}>An example sale, printed on {draft.paper}mm paper</span>
          </aside>
        </div>
      </div>
      <SaveBar show={dirty} onSave={save} onDiscard={() => setDraft(stored)} />
    </PageLayout>
  );
}
