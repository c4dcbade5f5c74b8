// The store's name, e-mail (cloud only), area and phone, shared by the offline set-up and the
// cloud onboarding. The first field in error takes the focus after a refused save.
import { useEffect, useRef } from 'react';
import { Field, TextField } from '../../ui';
import styles from '../door.module.css';

export interface ProfileFields {
  name: string;
  email: string;
  address: string;
  phone: string;
}

const ORDER = ['name', 'email', 'address', 'phone'] as const;

export function StoreProfileForm({
  value,
  onChange,
  errors,
  online,
}: {
  value: ProfileFields;
  onChange: (next: ProfileFields) => void;
  errors: Record<string, string>;
  online: boolean;
}) {
  const refs = {
    name: useRef<HTMLInputElement>(null),
    email: useRef<HTMLInputElement>(null),
    address: useRef<HTMLInputElement>(null),
    phone: useRef<HTMLInputElement>(null),
  };
  useEffect(() => refs.name.current?.focus(), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const first = ORDER.find((k) => errors[k]);
    if (first) refs[first].current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errors]);
  const set = (k: keyof ProfileFields) => (e: { target: { value: string } }) => onChange({ ...value, [k]: e.target.value });
  return (
    <div className={styles.stack} role="group" aria-label="Store details">
      <Field label="Store name" id="store-name" error={errors.name}>
        <TextField ref={refs.name} size="step" value={value.name} onChange={set('name')} autoComplete="organization" />
      </Field>
      {online && (
        <Field label="Store email" id="store-email" hint="Receipts and messages from vorna go here." error={errors.email}>
          <TextField ref={refs.email} size="step" type="email" value={value.email} onChange={set('email')} autoComplete="email" />
        </Field>
      )}
      <Field label={online ? 'Area or street' : 'Area or street (optional)'} id="store-address" error={errors.address}>
        <TextField
          ref={refs.address}
          size="step"
          value={value.address}
          placeholder="e.g. Balogun Market, Lagos"
          onChange={set('address')}
          autoComplete="street-address"
        />
      </Field>
      <Field label="Phone number" id="store-phone" hint="Starting with 0 or +234 both work." error={errors.phone}>
        <TextField
          ref={refs.phone}
          size="step"
          type="tel"
          value={value.phone}
          placeholder="e.g. 08012345678"
          onChange={set('phone')}
          autoComplete="tel"
        />
      </Field>
      <p className={styles.note}>Prices are in Nigerian naira (NGN).</p>
    </div>
  );
}
