// The linked business's own details, and the way to turn the whole business off.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { businessApi } from '../../data/cloud';
import { detailsComplete, detailsOf, sameDetails, turnOffConfirmed, type BusinessDetails } from '../../data/business';
import { textOf } from '../../data/lib';
import { PageLayout } from '../../shell/app';
import { Button, DangerZone, Dialog, Field, LoadErrorBlock, LogoField, SaveBar, SettingsPage, SettingsSection, SkeletonRows, TextArea, TextField } from '../../shell/ui';
import styles from '../settings.module.css';
import { done, failed } from './common';

const TURN_OFF_TEXT =
  'Nobody can sell or sign in to it while it is off. You can turn it back on within 30 days; after that it and its data are deleted for good.';

function TurnOffDialog({ open, onClose, id, name }: { open: boolean; onClose: () => void; id: string; name: string }) {
  const qc = useQueryClient();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const ready = turnOffConfirmed(typed, name);
  const close = () => {
    setTyped('');
    onClose();
  };
  const confirm = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!ready || busy) return;
    setBusy(true);
    try {
      await businessApi.delete(id);
      void qc.invalidateQueries({ queryKey: ['business'] });
      done('Business turned off');
      close();
    } catch (err) {
      failed(err, "Couldn't turn the business off. Try again.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      width={440}
      title={`Turn off ${name.trim() || 'this business'}?`}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Keep it on
          </Button>
          <Button tone="destructive" disabled={!ready} busy={busy} onClick={() => void confirm()}>
            {busy ? 'Turning off...' : 'Turn off business'}
          </Button>
        </>
      }
    >
      <form className={styles.stack} onSubmit={confirm}>
        <p>{TURN_OFF_TEXT}</p>
        <Field label={`Type ${name.trim()} to confirm`}>
          <TextField value={typed} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

export function BusinessPage() {
  const qc = useQueryClient();
  const query = useQuery({ queryKey: ['business', 'settings'], queryFn: () => businessApi.get() });
  const loaded = useMemo(() => detailsOf(query.data), [query.data]);
  const id = textOf((query.data as { id?: unknown } | undefined)?.id);
  const [form, setForm] = useState<BusinessDetails>(loaded);
  const [saving, setSaving] = useState(false);
  const [turningOff, setTurningOff] = useState(false);
  useEffect(() => setForm(loaded), [loaded]);

  const set = (k: keyof BusinessDetails) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const dirty = query.isSuccess && !sameDetails(form, loaded);

  const save = async () => {
    setSaving(true);
    try {
      await businessApi.update({ ...form });
      await qc.invalidateQueries({ queryKey: ['business'] });
      done('Business details saved');
    } catch (e) {
      failed(e, "Couldn't save. Try again.");
    } finally {
      setSaving(false);
    }
  };

  return (
    <PageLayout title="Business details">
      <SettingsPage>
        {query.isError && !query.data ? (
          <LoadErrorBlock noun="your business details" retry={() => query.refetch()} />
        ) : query.isPending ? (
          <SkeletonRows rows={5} />
        ) : (
          <>
            <SettingsSection title="Logo">
              <LogoField value={form.profile_photo_url || null} name={form.name} onChange={(url) => setForm((f) => ({ ...f, profile_photo_url: url }))} />
            </SettingsSection>
            <SettingsSection title="Business">
              <div className={styles.stack}>
                <div className={styles.pair}>
                  <div data-find="business-name">
                    <Field label="Business name">
                      <TextField value={form.name} onChange={set('name')} />
                    </Field>
                  </div>
                  <Field label="Email">
                    <TextField type="email" value={form.email} onChange={set('email')} />
                  </Field>
                </div>
                <div className={styles.pair}>
                  <div data-find="phone-number">
                    <Field label="Phone number">
                      <TextField type="tel" value={form.phone_no} placeholder="e.g. 08012345678" onChange={set('phone_no')} />
                    </Field>
                  </div>
                  <div data-find="tax-id-tin">
                    <Field label="Tax ID (TIN), optional">
                      <TextField value={form.tax_id} placeholder="e.g. 12345678-0001" onChange={set('tax_id')} />
                    </Field>
                  </div>
                </div>
                <div data-find="address">
                  <Field label="Address">
                    <TextArea rows={2} value={form.address} placeholder="e.g. 12 Balogun Street, Lagos Island" onChange={set('address')} />
                  </Field>
                </div>
              </div>
            </SettingsSection>
            <DangerZone
              title="Turn off this business"
              text={TURN_OFF_TEXT}
              action={
                <Button tone="destructive" variant="secondary" onClick={() => setTurningOff(true)} disabled={!id}>
                  Turn off business
                </Button>
              }
            />
          </>
        )}
      </SettingsPage>
      <SaveBar show={dirty} busy={saving} canSave={detailsComplete(form)} onSave={() => void save()} onDiscard={() => setForm(loaded)} />
      <TurnOffDialog open={turningOff} onClose={() => setTurningOff(false)} id={id} name={loaded.name} />
    </PageLayout>
  );
}
