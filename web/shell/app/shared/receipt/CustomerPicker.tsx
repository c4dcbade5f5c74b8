// Naming the customer of a sale: pick one from the list, add a new one, or (for a role that may not
// add customers) put a name on this receipt only.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { customersApi } from '../../../../data/cloud';
import { Button, Checkbox, Dialog, Field, Notice, SearchField, TextField, initials, useDebounced } from '../../../ui';
import styles from './picker.module.css';
import { textOf } from '../../../../data/lib';
import { normalisePhone } from '../../../../data/customers';

export interface PickedCustomer {
  id: string;
  name: string;
  phone_no: string | null;
  email: string | null;
  address: string | null;
}

type Obj = Record<string, unknown>;
const text = textOf;

export function pickedFrom(c: Obj): PickedCustomer {
  return {
    id: text(c.id ?? c._id),
    name: text(c.name),
    phone_no: text(c.phone_no) || null,
    email: text(c.email) || null,
    address: typeof c.address === 'string' ? c.address : null,
  };
}

export interface CustomerPickerProps {
  open: boolean;
  onClose: () => void;
  onSelect: (c: PickedCustomer | null) => void;
  canSave: boolean;
  title?: string;
  allowNone?: boolean;
}

export function CustomerPicker({ open, onClose, onSelect, canSave, title = 'Who is this sale for?', allowNone = true }: CustomerPickerProps) {
  const qc = useQueryClient();
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [email, setEmail] = useState('');
  const [save, setSave] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [dupe, setDupe] = useState<PickedCustomer | null>(null);
  const term = useDebounced(search.trim());

  useEffect(() => {
    if (!open) return;
    setSearch('');
    setAdding(false);
    setError('');
    setDupe(null);
  }, [open]);

  const list = useQuery({
    queryKey: ['customers', 'pos-search', term],
    queryFn: async () => {
      const ans = (await customersApi.list({ page_size: 20, ...(term ? { search_term: term } : {}) })) as Obj;
      const rows = Array.isArray(ans?.customers) ? ans.customers : Array.isArray(ans?.data) ? ans.data : Array.isArray(ans) ? ans : [];
      return (rows as Obj[]).map(pickedFrom);
    },
    enabled: open && !adding,
  });

  const startAdding = () => {
    setName(search.trim());
    setPhone('');
    setEmail('');
    setSave(true);
    setError('');
    setDupe(null);
    setAdding(true);
  };

  const choose = (c: PickedCustomer | null) => {
    onSelect(c);
    onClose();
  };

  const submit = async (skipDupe = false) => {
    const n = name.trim();
    if (!n) {
      setError("Type the customer's name.");
      return;
    }
    const typed: PickedCustomer = { id: '', name: n, phone_no: phone.trim() || null, email: email.trim() || null, address: null };
    if (!canSave || !save) return choose(typed);
    setBusy(true);
    setError('');
    try {
      if (!skipDupe && typed.phone_no) {
        const ans = (await customersApi.list({ page_size: 5, search_term: typed.phone_no })) as Obj;
        const rows = (Array.isArray(ans?.customers) ? ans.customers : []) as Obj[];
        // The same line however it is written: spaces, dashes, +234 or a leading 0.
        const line = normalisePhone(typed.phone_no);
        const hit = rows.map(pickedFrom).find((c) => line !== '' && normalisePhone(c.phone_no) === line);
        if (hit) {
          setDupe(hit);
          return;
        }
      }
      const made = (await customersApi.create({ name: n, phone_no: typed.phone_no, email: typed.email })) as Obj;
      await qc.invalidateQueries({ queryKey: ['customers'] });
      choose(pickedFrom(made));
    } catch (e) {
      setError((e instanceof Error && e.message) || 'Could not add the customer. Nothing was saved.');
    } finally {
      setBusy(false);
    }
  };

  if (adding) {
    return (
      <Dialog
        open={open}
        onClose={onClose}
        title="New customer"
        width={460}
        footer={
          <>
            <Button variant="secondary" onClick={() => setAdding(false)}>
              Back
            </Button>
            <Button busy={busy} disabled={!name.trim() || busy} onClick={() => void submit()}>
              {busy ? 'Saving...' : 'Use this customer'}
            </Button>
          </>
        }
      >
        <form
          className={styles.form}
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Field label="Name">
            <TextField
              autoFocus
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setDupe(null);
              }}
            />
          </Field>
          <Field label="Phone number (optional)">
            <TextField
              value={phone}
              inputMode="tel"
              onChange={(e) => {
                setPhone(e.target.value);
                setDupe(null);
              }}
            />
          </Field>
          <Field label="Email (optional)">
            <TextField value={email} type="email" onChange={(e) => setEmail(e.target.value)} />
          </Field>
          {canSave ? (
            <Checkbox label="Save to my customers list" checked={save} onCheckedChange={setSave} />
          ) : (
            <p className={styles.note}>Your role cannot add customers to the list, so this name goes on this receipt only.</p>
          )}
          {dupe && (
            <Notice tone="warning">
              <div>{`${dupe.name} already has this phone number.`}</div>
              <div className={styles.dupeActions}>
                <Button size="s" onClick={() => choose(dupe)}>{`Use ${dupe.name}`}</Button>
                <Button size="s" variant="secondary" onClick={() => void submit(true)}>
                  Add as a new customer
                </Button>
              </div>
            </Notice>
          )}
          {error && <p className={styles.error}>{error}</p>}
          <button type="submit" hidden />
        </form>
      </Dialog>
    );
  }

  const rows = list.data ?? [];
  return (
    <Dialog open={open} onClose={onClose} title={title} width={520}>
      <div className={styles.top}>
        <SearchField
          autoFocus
          placeholder="Search by name, phone or email..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          aria-label="Search customers"
        />
        <div className={styles.topActions}>
          {allowNone && (
            <Button variant="secondary" onClick={() => choose(null)}>
              No customer
            </Button>
          )}
          <Button variant="secondary" onClick={startAdding}>
            + New customer
          </Button>
        </div>
      </div>
      <div className={styles.list} role="list">
        {list.isError ? (
          <p className={styles.empty}>
            Could not load your customers.{' '}
            <Button variant="link" onClick={() => void list.refetch()}>
              Try again
            </Button>
          </p>
        ) : rows.length === 0 && !list.isFetching ? (
          <p className={styles.empty}>{term ? 'No one with that name or number.' : 'No customers yet.'}</p>
        ) : (
          rows.map((c) => (
            <button key={c.id || c.name} type="button" role="listitem" className={styles.item} onClick={() => choose(c)}>
              <span className={styles.avatar}>{(c.name.slice(0, 2) || initials(c.name)).toUpperCase()}</span>
              <span className={styles.who}>
                <span className={styles.cname}>{c.name}</span>
                <span className={styles.contact}>{[c.phone_no, c.email].filter(Boolean).join(' · ') || 'No contact details'}</span>
              </span>
            </button>
          ))
        )}
      </div>
    </Dialog>
  );
}
