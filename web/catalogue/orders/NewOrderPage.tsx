// A new delivery order: products from the inventory with how many, the customer who gets the
// tracking link, and when and where it is due.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { cloudErrorText, inventoryApi, ordersApi } from '../../data/cloud';
import { num, textOf as str } from '../../data/lib';
import { money } from '../../data/money';
import { defaultDueDay, newOrderBody, quantityDigits } from '../../data/orders';
import { InternetNotice, PageLayout } from '../../shell/app';
import { CustomerPicker, type PickedCustomer } from '../../shell/app/shared/receipt';
import { useTillEnv } from '../../shell/app/shift';
import { Button, CardSection, DateInput, Field, formatPhone, IconButton, SearchField, TextArea, TextField, useToast } from '../../shell/ui';
import styles from './orders.module.css';

type Product = Record<string, unknown>;

interface Line {
  item_id: string;
  name: string;
  price: number;
  stock: number | null;
  qty: string;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const kobo = (naira: number) => Math.round(naira * 100);

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

export function NewOrderPage() {
  return (
    <InternetNotice title="New order">
      <NewOrderScreen />
    </InternetNotice>
  );
}

function NewOrderScreen() {
  const navigate = useNavigate();
  const toast = useToast();
  const client = useQueryClient();
  const env = useTillEnv();
  const [search, setSearch] = useState('');
  const term = useDebounced(search.trim(), 250);
  const [lines, setLines] = useState<Line[]>([]);
  const [customer, setCustomer] = useState<PickedCustomer | null>(null);
  const [picking, setPicking] = useState(false);
  const [day, setDay] = useState(() => defaultDueDay());
  const [where, setWhere] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const focusLine = useRef<string | null>(null);
  const qtyRefs = useRef(new Map<string, HTMLInputElement>());

  const found = useQuery({
    queryKey: ['inventory', 'order-search', term],
    enabled: term !== '',
    queryFn: async () => {
      const ans = (await inventoryApi.list({ search_term: term, page_size: 8 })) as { inventory?: Product[] } | Product[];
      return Array.isArray(ans) ? ans : (ans.inventory ?? []);
    },
  });

  useEffect(() => {
    const id = focusLine.current;
    if (!id) return;
    focusLine.current = null;
    const el = qtyRefs.current.get(id);
    el?.focus();
    el?.select();
  }, [lines]);

  const add = (p: Product) => {
    const id = str(p.id) || str(p._id);
    setLines((ls) =>
      ls.some((l) => l.item_id === id)
        ? ls.map((l) => (l.item_id === id ? { ...l, qty: quantityDigits(String(Number(l.qty || 0) + 1)) } : l))
        : [...ls, { item_id: id, name: str(p.name), price: num(p.price), stock: typeof p.quantity_in_stock === 'number' ? p.quantity_in_stock : null, qty: '1' }],
    );
    focusLine.current = id;
    setSearch('');
  };

  const units = lines.reduce((s, l) => s + Number(l.qty || 0), 0);
  const totalKobo = lines.reduce((s, l) => s + kobo(l.price) * Number(l.qty || 0), 0);
  const ready = !!customer && lines.length > 0 && lines.every((l) => Number(l.qty) >= 1) && day !== '' && where.trim() !== '';
  const results = found.data ?? [];

  const create = async () => {
    if (!customer) return;
    setBusy(true);
    setError('');
    try {
      await ordersApi.create(
        customer.id,
        newOrderBody({ dueDay: day, note, location: where, lines: lines.map((l) => ({ item_id: l.item_id, name: l.name, quantity: Number(l.qty) })) }),
      );
      await client.invalidateQueries({ queryKey: ['orders'] });
      toast.success(`Order for ${customer.name} created.`);
      navigate('/orders');
    } catch (e) {
      setError(cloudErrorText(e, 'Could not create the order. Nothing was saved.'));
    } finally {
      setBusy(false);
    }
  };

  const pick = (c: PickedCustomer | null) => {
    if (!c) return;
    if (!c.id) {
      toast.error('An order needs a customer from your list. Ask a manager to add them.');
      return;
    }
    setCustomer(c);
    setPicking(false);
  };

  return (
    <PageLayout
      title="New order"
      showBack
      actions={
        <Button icon="Check" busy={busy} disabled={!ready || busy} onClick={() => void create()}>
          {busy ? 'Creating...' : lines.length ? `Create order · ${money(totalKobo)}` : 'Create order'}
        </Button>
      }
    >
      <div className={styles.columns}>
        <CardSection title="Items" aside={lines.length ? `${plural(units, 'item')}${lines.length > 1 ? ` · ${plural(lines.length, 'product')}` : ''}` : undefined}>
          <div className={styles.form}>
            <div>
              <SearchField
                aria-label="Search products by name or code"
                placeholder="Search products by name or code"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && results[0] && term === search.trim()) {
                    e.preventDefault();
                    add(results[0]);
                  }
                  if (e.key === 'Escape' && search) {
                    e.preventDefault();
                    e.stopPropagation();
                    setSearch('');
                  }
                }}
              />
              {search.trim() !== '' && (
                <div role="status" className={styles.muted} style={{ marginTop: 'var(--space-1)' }}>
                  {found.isFetching || term !== search.trim() ? (
                    'Searching...'
                  ) : results.length === 0 ? (
                    `No product called "${term}".`
                  ) : (
                    <ul className={styles.results} aria-label="Products found">
                      {results.map((p) => {
                        const stock = num(p.quantity_in_stock);
                        return (
                          <li key={str(p.id) || str(p._id)}>
                            <button type="button" className={styles.result} onClick={() => add(p)}>
                              <span>{str(p.name)}</span>
                              <span className={styles.muted}>{`${money(kobo(num(p.price)))} · ${stock > 0 ? `${stock} left` : 'Out of stock'}`}</span>
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  )}
                </div>
              )}
            </div>
            {lines.length === 0 ? (
              <p className={styles.muted}>Search for a product to add it, then type how many.</p>
            ) : (
              <table className={styles.table} aria-label="Order lines">
                <thead>
                  <tr>
                    <th>Product</th>
                    <th>Qty</th>
                    <th className={styles.num}>Price</th>
                    <th className={styles.num}>Amount</th>
                    <th aria-label="Remove" />
                  </tr>
                </thead>
                <tbody>
                  {lines.map((l) => (
                    <tr key={l.item_id}>
                      <td>
                        {l.name}
                        {l.stock !== null && Number(l.qty || 0) > l.stock && <span className={styles.warn}>{`Only ${l.stock} in stock`}</span>}
                      </td>
                      <td>
                        <TextField
                          className={styles.qty}
                          size="compact"
                          inputMode="numeric"
                          aria-label={`How many ${l.name}`}
                          value={l.qty}
                          ref={(el) => {
                            if (el) qtyRefs.current.set(l.item_id, el);
                            else qtyRefs.current.delete(l.item_id);
                          }}
                          onChange={(e) => {
                            const qty = quantityDigits(e.target.value);
                            setLines((ls) => ls.map((x) => (x.item_id === l.item_id ? { ...x, qty } : x)));
                          }}
                        />
                      </td>
                      <td className={styles.num}>{money(kobo(l.price))}</td>
                      <td className={styles.num}>{money(kobo(l.price) * Number(l.qty || 0))}</td>
                      <td>
                        <IconButton size="s" icon="X" label={`Remove ${l.name}`} onClick={() => setLines((ls) => ls.filter((x) => x.item_id !== l.item_id))} />
                      </td>
                    </tr>
                  ))}
                </tbody>
                <tfoot>
                  <tr>
                    <td colSpan={3}>Total</td>
                    <td className={styles.num}>{money(totalKobo)}</td>
                    <td />
                  </tr>
                </tfoot>
              </table>
            )}
          </div>
        </CardSection>
        <div className={styles.stack}>
          <CardSection title="Customer" aside={customer ? <Button size="s" variant="ghost" onClick={() => setPicking(true)}>Change</Button> : undefined}>
            {customer ? (
              <dl className={styles.detail}>
                <dt>Name</dt>
                <dd>{customer.name}</dd>
                <dt>Phone</dt>
                <dd>{customer.phone_no ? formatPhone(customer.phone_no) : 'Not given'}</dd>
                <dt>Email</dt>
                <dd>{customer.email || 'Not given'}</dd>
              </dl>
            ) : (
              <div className={styles.form}>
                <Button variant="secondary" icon="UserPlus" onClick={() => setPicking(true)}>Choose a customer</Button>
                <span className={styles.muted}>They get the tracking link for this order.</span>
              </div>
            )}
          </CardSection>
          <CardSection title="Delivery">
            <div className={styles.form}>
              <Field label="Due date">
                <DateInput value={day} onChange={setDay} required error={day === ''} />
              </Field>
              <Field label="Where is the order now?">
                <TextField value={where} placeholder="e.g. Ikeja, Lagos" onChange={(e) => setWhere(e.target.value)} />
              </Field>
              <Field label="Note (optional)">
                <TextArea rows={3} value={note} placeholder="Shown on the tracking page" onChange={(e) => setNote(e.target.value)} />
              </Field>
              {error && <p role="alert" className={styles.late}>{error}</p>}
            </div>
          </CardSection>
        </div>
      </div>
      <CustomerPicker
        open={picking}
        onClose={() => setPicking(false)}
        onSelect={pick}
        canSave={env.can('customer:create')}
        title="Who is this order for?"
        allowNone={false}
      />
    </PageLayout>
  );
}
