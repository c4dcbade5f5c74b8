// The store's own details on an offline computer: what receipts and reports print at the top.
import { useEffect, useMemo, useRef, useState } from 'react';
import { validateStoreProfile } from '../../../data/store';
import type { StoreProfile } from '../../../data/settings';
import { Field, Notice, TextField } from '../../ui';
import { LocalLogoField, SaveBar, SettingsSection, toast } from '../blocks';
import { PageLayout, useStore } from '../../app';
import styles from '../door.module.css';
import { errorText } from '../useNow';

interface Form {
  name: string;
  phone: string;
  address: string;
  logo: string;
  taxId: string;
}

const fromProfile = (p: Partial<StoreProfile> | undefined): Form => ({
  name: p?.name ?? '',
  phone: p?.phone ?? '',
  address: p?.address ?? '',
  logo: p?.logo ?? '',
  taxId: p?.taxId ?? '',
});

export function StoreDetailsPage() {
  const store = useStore();
  const stored = useMemo(() => fromProfile(store.install?.store), [store.install?.store]);
  const [form, setForm] = useState<Form>(stored);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const refs = { name: useRef<HTMLInputElement>(null), phone: useRef<HTMLInputElement>(null), address: useRef<HTMLInputElement>(null) };

  useEffect(() => setForm(stored), [stored]);

  const dirty = (Object.keys(form) as (keyof Form)[]).some((k) => form[k] !== stored[k]);
  const set = (k: keyof Form) => (e: { target: { value: string } }) => setForm({ ...form, [k]: e.target.value });

  const save = async () => {
    const checked = validateStoreProfile({ name: form.name, phone: form.phone, address: form.address });
    if (!checked.ok) {
      setErrors(checked.errors);
      const first = (['name', 'phone', 'address'] as const).find((k) => checked.errors[k]);
      if (first) refs[first].current?.focus();
      return;
    }
    setErrors({});
    setSaving(true);
    try {
      const profile: StoreProfile = { ...checked.value };
      if (form.logo) profile.logo = form.logo;
      if (form.taxId.trim()) profile.taxId = form.taxId.trim();
      await store.updateProfile(profile);
      toast.success('Store details saved');
    } catch (e) {
      toast.error(errorText(e) || "Couldn't save. Try again.");
    } finally {
      setSaving(false);
    }
  };

  return (
    <PageLayout title="Store details">
      <div className={styles.stack}>
        {!store.store && <Notice tone="info">The store is not ready yet.</Notice>}
        <SettingsSection title="Logo">
          <LocalLogoField value={form.logo || null} name={form.name} onChange={(logo) => setForm({ ...form, logo: logo ?? '' })} />
        </SettingsSection>
        <SettingsSection title="Store">
          <div data-find="store-name">
            <Field label="Store name" error={errors.name}>
              <TextField ref={refs.name} value={form.name} onChange={set('name')} />
            </Field>
          </div>
          <div className={styles.pair}>
            <div data-find="phone-number">
              <Field label="Phone number" hint="Starting with 0 or +234 both work." error={errors.phone}>
                <TextField ref={refs.phone} type="tel" value={form.phone} placeholder="e.g. 08012345678" onChange={set('phone')} />
              </Field>
            </div>
            <div data-find="area-or-street">
              <Field label="Area or street (optional)" error={errors.address}>
                <TextField ref={refs.address} value={form.address} placeholder="e.g. Balogun Market, Lagos" onChange={set('address')} />
              </Field>
            </div>
          </div>
          <div data-find="tax-id-tin">
            <Field label="Tax ID (TIN), optional" hint="Shown on receipts when you turn it on in Settings › Receipt.">
              <TextField value={form.taxId} placeholder="e.g. 12345678-0001" onChange={set('taxId')} />
            </Field>
          </div>
          <p className={styles.note}>Prices are in Nigerian naira (NGN).</p>
        </SettingsSection>
      </div>
      <SaveBar
        visible={dirty}
        saving={saving}
        onDiscard={() => {
          setForm(stored);
          setErrors({});
        }}
        onSave={() => void save()}
      />
    </PageLayout>
  );
}
