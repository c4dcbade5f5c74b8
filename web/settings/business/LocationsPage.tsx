// The shops the business sells from.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { businessApi } from '../../data/cloud';
import {
  LOCATION_CURRENCIES,
  locationBody,
  locationComplete,
  locationForm,
  locationLine,
  locationsOf,
  sameLocation,
  type Location,
  type LocationForm,
} from '../../data/business';
import { PageLayout } from '../../shell/app';
import {
  Button,
  Dialog,
  EmptyBlock,
  Field,
  ListRow,
  PageActionButton,
  SelectField,
  SettingRow,
  SettingsPage,
  StatusBadge,
  Switch,
  TextField,
} from '../../shell/ui';
import styles from '../settings.module.css';
import { CloudList } from './CloudList';
import { done, failed } from './common';

const KEY = ['business', 'locations'];

function LocationDialog({ location, onClose }: { location: Location | null; onClose: () => void }) {
  const qc = useQueryClient();
  const start = locationForm(location);
  const [form, setForm] = useState<LocationForm>(start);
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const set = (patch: Partial<LocationForm>) => setForm((f) => ({ ...f, ...patch }));
  const canSave = locationComplete(form) && (!location || !sameLocation(form, start));

  const save = async () => {
    setBusy(true);
    try {
      if (location) await businessApi.updateLocation(location.id, { ...locationBody(form) });
      else await businessApi.createLocation({ ...locationBody(form) });
      done(location ? 'Location saved' : 'Location added');
      onClose();
    } catch (e) {
      failed(e, location ? "Couldn't save the location. Try again." : "Couldn't add the location. Try again.");
    } finally {
      setBusy(false);
      void qc.invalidateQueries({ queryKey: KEY });
    }
  };
  const remove = async () => {
    if (!location) return;
    setBusy(true);
    try {
      await businessApi.deleteLocation(location.id);
      done(`${location.name} deleted`);
      setDeleting(false);
      onClose();
    } catch (e) {
      failed(e, "Couldn't delete the location. Try again.");
    } finally {
      setBusy(false);
      void qc.invalidateQueries({ queryKey: KEY });
    }
  };

  return (
    <>
      <Dialog
        open={!deleting}
        onClose={onClose}
        width={480}
        title={location?.name || 'Add a location'}
        footerStart={
          location ? (
            <Button variant="ghost" tone="destructive" onClick={() => setDeleting(true)}>
              Delete location
            </Button>
          ) : undefined
        }
        footer={
          <Button disabled={!canSave} busy={busy} onClick={() => void save()}>
            {location ? (busy ? 'Saving...' : 'Save changes') : busy ? 'Adding...' : 'Add location'}
          </Button>
        }
      >
        <div className={styles.stack}>
          <Field label="Name">
            <TextField required autoFocus value={form.name} placeholder="e.g. Balogun shop" onChange={(e) => set({ name: e.target.value })} />
          </Field>
          <Field label="Address">
            <TextField required value={form.address} placeholder="e.g. 12 Balogun Street, Lagos Island" onChange={(e) => set({ address: e.target.value })} />
          </Field>
          <Field label="Prices at this location in" hint="Most shops in Nigeria sell in naira.">
            <SelectField
              value={form.pricing_currency}
              options={LOCATION_CURRENCIES.map((c) => ({ value: c.code, label: c.label }))}
              onChange={(e) => set({ pricing_currency: e.target.value })}
            />
          </Field>
          <SettingRow title="Can be picked on the till" hint="Off for a shop that is closed or hasn't opened yet.">
            <Switch label="Can be picked on the till" checked={form.is_active} onCheckedChange={(on) => set({ is_active: on })} />
          </SettingRow>
        </div>
      </Dialog>
      <Dialog
        open={deleting}
        onClose={() => setDeleting(false)}
        width={420}
        title={`Delete ${location?.name ?? ''}?`}
        footer={
          <>
            <Button variant="secondary" onClick={() => setDeleting(false)}>
              Keep it
            </Button>
            <Button tone="destructive" busy={busy} onClick={() => void remove()}>
              {busy ? 'Deleting...' : 'Delete'}
            </Button>
          </>
        }
      >
        <p>This can't be undone. To stop selling there for a while, switch it off instead.</p>
      </Dialog>
    </>
  );
}

export function LocationsPage() {
  const query = useQuery({ queryKey: KEY, queryFn: async () => locationsOf(await businessApi.locations()) });
  const [open, setOpen] = useState<{ location: Location | null } | null>(null);
  const add = () => setOpen({ location: null });
  return (
    <PageLayout
      title="Locations"
      actions={
        <PageActionButton icon="Plus" onClick={add}>
          Add location
        </PageActionButton>
      }
    >
      <SettingsPage>
        <CloudList
          query={query}
          noun="your locations"
          label="Locations"
          empty={
            <EmptyBlock
              icon="MapPin"
              title="No locations yet"
              description="Add each shop or store you sell from, so sales can be reported by location."
              action={<Button onClick={add}>Add a location</Button>}
            />
          }
        >
          {(l) => (
            <ListRow
              key={l.id}
              title={l.name}
              meta={locationLine(l)}
              state={<StatusBadge tone={l.is_active ? 'green' : 'grey'}>{l.is_active ? 'On' : 'Off'}</StatusBadge>}
              label={l.name}
              onClick={() => setOpen({ location: l })}
            />
          )}
        </CloudList>
      </SettingsPage>
      {open && <LocationDialog key={open.location?.id ?? 'new'} location={open.location} onClose={() => setOpen(null)} />}
    </PageLayout>
  );
}
