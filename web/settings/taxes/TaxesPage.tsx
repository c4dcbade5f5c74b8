// The store's taxes: what the till adds to (or finds inside) every new sale.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { taxesApi } from '../../data/cloud';
import { setLocalTaxConfig, type TaxConfig, type TaxKind, type TaxTreatment } from '../../data/tax';
import { PageLayout } from '../../shell/app';
import { TAX_CONFIG_KEY, useTaxConfigQuery } from '../../shell/app/shared/tax-config';
import { useTillEnv } from '../../shell/app/shift';
import {
  Button,
  Checkbox,
  Dialog,
  EmptyBlock,
  Field,
  SaveBar,
  SelectField,
  SettingsPage,
  SettingsSection,
  SkeletonRows,
  Switch,
  TextField,
  showToast,
} from '../../shell/ui';
import styles from '../settings.module.css';
import {
  KIND_LABELS,
  TREATMENT_LABELS,
  configFromForm,
  exampleSentence,
  formFromConfig,
  priceModeWarning,
  startsCharging,
  vatPreset,
  type TaxForm,
} from './form';

type FormTax = TaxForm['taxes'][number];
type FormGroup = TaxForm['groups'][number];

function randomId(): string {
  return `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
}

function errorText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : typeof e === 'string' ? e : '';
}

export function TaxesPage() {
  const env = useTillEnv();
  const qc = useQueryClient();
  const query = useTaxConfigQuery();
  const saved = query.data ?? null;
  const loaded = query.isSuccess;
  const savedForm = useMemo(() => formFromConfig(saved), [saved]);
  const [form, setForm] = useState<TaxForm>(savedForm);
  const [asking, setAsking] = useState<TaxConfig | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => setForm(savedForm), [savedForm]);

  const newId = () => env.engine?.newId() ?? randomId();
  const dirty = loaded && JSON.stringify(form) !== JSON.stringify(savedForm);
  const onTop = !form.prices_include_tax;
  const warning = priceModeWarning(saved, form);

  const patch = (change: Partial<TaxForm>) => setForm((f) => ({ ...f, ...change }));
  const setTax = (i: number, change: Partial<FormTax>) =>
    setForm((f) => ({ ...f, taxes: f.taxes.map((t, j) => (j === i ? { ...t, ...change } : t)) }));
  const setGroup = (i: number, change: Partial<FormGroup>) =>
    setForm((f) => ({ ...f, groups: f.groups.map((g, j) => (j === i ? { ...g, ...change } : g)) }));
  const moveTax = (i: number, by: number) =>
    setForm((f) => {
      const taxes = [...f.taxes];
      [taxes[i], taxes[i + by]] = [taxes[i + by], taxes[i]];
      return { ...f, taxes };
    });
  const removeTax = (i: number) =>
    setForm((f) => {
      const id = f.taxes[i].id;
      return { ...f, taxes: f.taxes.filter((_, j) => j !== i), groups: f.groups.map((g) => ({ ...g, tax_ids: g.tax_ids.filter((x) => x !== id) })) };
    });
  const addTax = () => patch({ taxes: [...form.taxes, { id: newId(), name: '', kind: 'percent', compound: false, active: true, value: '' }] });
  const removeGroup = (i: number) =>
    setForm((f) => {
      const groups = f.groups.filter((_, j) => j !== i);
      const gone = f.groups[i].id === f.default_group_id;
      return { ...f, groups, default_group_id: gone ? (groups[0]?.id ?? '') : f.default_group_id };
    });
  const addGroup = () => {
    const id = newId();
    setForm((f) => ({
      ...f,
      groups: [...f.groups, { id, name: '', treatment: 'taxable', tax_ids: [] }],
      default_group_id: f.default_group_id && f.groups.some((g) => g.id === f.default_group_id) ? f.default_group_id : id,
    }));
  };

  const write = async (cfg: TaxConfig) => {
    setSaving(true);
    try {
      if (env.mode === 'offline') {
        await setLocalTaxConfig(env.engine!, cfg);
      } else {
        await taxesApi.save(cfg as never);
        void Promise.resolve(env.syncNow()).catch(() => undefined);
      }
      await qc.invalidateQueries({ queryKey: TAX_CONFIG_KEY });
      setAsking(null);
      showToast('Taxes saved', 'success');
    } catch (e) {
      showToast(errorText(e) || "Couldn't save the taxes. Try again.", 'error');
    } finally {
      setSaving(false);
    }
  };

  const save = () => {
    const built = configFromForm(form);
    if (!built.ok) {
      showToast(built.message, 'error');
      return;
    }
    if (startsCharging(saved, built.config)) setAsking(built.config);
    else void write(built.config);
  };

  const priceChoices = (
    <div className={styles.choices} role="radiogroup" aria-label="Prices">
      {[
        { include: true, title: 'Prices include tax', body: 'The price you type is what the customer pays. The tax is worked out from inside it.' },
        {
          include: false,
          title: 'Tax is added on top',
          body: 'The price you type is before tax. The till adds the tax, so ₦1,000 with 7.5% VAT is ₦1,075 at the till.',
        },
      ].map((c) => (
        <button
          key={c.title}
          type="button"
          role="radio"
          aria-checked={form.prices_include_tax === c.include}
          className={styles.choice}
          onClick={() => patch({ prices_include_tax: c.include })}
        >
          <span className={styles.choiceTitle}>{c.title}</span>
          <span className={styles.choiceBody}>{c.body}</span>
        </button>
      ))}
    </div>
  );

  const taxCard = (t: FormTax, i: number) => (
    <div key={t.id} className={styles.card} role="group" aria-label={t.name || `Tax ${i + 1}`}>
      <div className={styles.cardRow}>
        <Field label="Name">
          <TextField value={t.name} placeholder="e.g. VAT" onChange={(e) => setTax(i, { name: e.target.value })} />
        </Field>
        <Field label="Kind">
          <SelectField
            value={t.kind}
            options={(Object.keys(KIND_LABELS) as TaxKind[]).map((k) => ({ value: k, label: KIND_LABELS[k] }))}
            onChange={(e) => setTax(i, { kind: e.target.value as TaxKind, value: '', compound: false })}
          />
        </Field>
        <Field label={t.kind === 'percent' ? 'Rate (%)' : 'Amount per item (₦)'}>
          <TextField
            inputMode="decimal"
            tabular
            value={t.value}
            placeholder={t.kind === 'percent' ? '7.5' : '50'}
            onChange={(e) => setTax(i, { value: e.target.value })}
          />
        </Field>
      </div>
      {t.kind === 'percent' && i > 0 && (
        <Checkbox label="Charged on the price plus the taxes above it" checked={t.compound} onCheckedChange={(on) => setTax(i, { compound: on })} />
      )}
      <div className={styles.cardFoot}>
        <span className={styles.switchLabel}>
          <Switch checked={t.active} onCheckedChange={(on) => setTax(i, { active: on })} label={t.active ? 'In use' : 'Switched off'} />
          {t.active ? 'In use' : 'Switched off'}
        </span>
        <Button size="s" variant="ghost" disabled={i === 0} onClick={() => moveTax(i, -1)}>
          Move up
        </Button>
        <Button size="s" variant="ghost" disabled={i === form.taxes.length - 1} onClick={() => moveTax(i, 1)}>
          Move down
        </Button>
        <Button size="s" variant="ghost" tone="destructive" onClick={() => removeTax(i)}>
          Remove
        </Button>
      </div>
    </div>
  );

  const groupCard = (g: FormGroup, i: number) => (
    <div key={g.id} className={styles.card} role="group" aria-label={g.name || `Group ${i + 1}`}>
      <div className={styles.groupRow}>
        <Field label="Group name">
          <TextField value={g.name} placeholder="e.g. Standard" onChange={(e) => setGroup(i, { name: e.target.value })} />
        </Field>
        <Field label="Kind">
          <SelectField
            value={g.treatment}
            options={(Object.keys(TREATMENT_LABELS) as TaxTreatment[]).map((k) => ({ value: k, label: TREATMENT_LABELS[k] }))}
            onChange={(e) => setGroup(i, { treatment: e.target.value as TaxTreatment })}
          />
        </Field>
      </div>
      {g.treatment === 'taxable' &&
        (form.taxes.length === 0 ? (
          <span className={styles.muted}>Add a tax above first.</span>
        ) : (
          <div className={styles.ticks}>
            {form.taxes.map((t) => (
              <Checkbox
                key={t.id}
                label={t.name.trim() || 'Unnamed tax'}
                checked={g.tax_ids.includes(t.id)}
                onCheckedChange={(on) =>
                  setGroup(i, { tax_ids: on ? [...g.tax_ids, t.id] : g.tax_ids.filter((x) => x !== t.id) })
                }
              />
            ))}
          </div>
        ))}
      <div className={styles.cardFoot}>
        {g.id === form.default_group_id ? (
          <span className={styles.switchLabel}>Used for products with no group</span>
        ) : (
          <span className={styles.switchLabel}>
            <Button size="s" variant="secondary" onClick={() => patch({ default_group_id: g.id })}>
              Make default
            </Button>
          </span>
        )}
        <Button size="s" variant="ghost" tone="destructive" onClick={() => removeGroup(i)}>
          Remove
        </Button>
      </div>
    </div>
  );

  const empty = form.taxes.length === 0 && form.groups.length === 0;
  const asked = asking ? exampleSentence(asking) : '';

  return (
    <PageLayout title="Taxes">
      {!loaded ? (
        <SkeletonRows rows={4} />
      ) : (
        <SettingsPage>
          <SettingsSection
            title="Prices"
            hint="How the prices you type on your products relate to tax. This applies to new sales only; sales already made keep the tax they were rung up with."
          >
            {priceChoices}
            {warning && <p className={styles.muted} role="note">{warning}</p>}
          </SettingsSection>
          {empty ? (
            <EmptyBlock
              title="No taxes set up"
              description={
                'Your prices stay exactly as they are and no tax is shown on receipts. Start with VAT adds VAT at 7.5% to a Standard group, which every product with no tax group of its own uses, including the products you already have. ' +
                (onTop ? 'With tax added on top, they will sell for 7.5% more.' : 'Their prices stay the same; the VAT is worked out from inside them.') +
                ' You can change it before you save.'
              }
              action={
                <div className={styles.buttons}>
                  <Button onClick={() => setForm(vatPreset(newId, form.prices_include_tax))}>Start with VAT</Button>
                  <Button variant="secondary" onClick={addTax}>
                    Add a tax
                  </Button>
                </div>
              }
            />
          ) : (
            <>
              <SettingsSection
                title="Taxes"
                hint={
                  onTop
                    ? 'These are added on top of your prices. A receipt lists each one, like VAT (7.5%), then the total. They are worked out in the order shown.'
                    : 'Your prices already include these. A receipt lists what is inside the total, like VAT (7.5%). They are worked out in the order shown.'
                }
              >
                <div className={styles.stack}>
                  {form.taxes.map(taxCard)}
                  <div>
                    <Button variant="secondary" icon="Plus" onClick={addTax}>
                      Add a tax
                    </Button>
                  </div>
                </div>
              </SettingsSection>
              <SettingsSection title="Tax groups" hint="Every product belongs to one group, which says which taxes it carries. Most products use the default.">
                <div className={styles.stack}>
                  {form.groups.map(groupCard)}
                  <div>
                    <Button variant="secondary" icon="Plus" onClick={addGroup}>
                      Add a group
                    </Button>
                  </div>
                </div>
              </SettingsSection>
            </>
          )}
        </SettingsPage>
      )}
      <SaveBar show={dirty} busy={saving} onSave={save} onDiscard={() => setForm(savedForm)} />
      <Dialog
        open={!!asking}
        onClose={() => setAsking(null)}
        title="Start charging tax?"
        description="This reaches every product with no tax group of its own, including the ones you already have."
        footer={
          <>
            <Button variant="secondary" onClick={() => setAsking(null)}>
              Go back
            </Button>
            <Button disabled={saving} onClick={() => asking && void write(asking)}>
              Start charging tax
            </Button>
          </>
        }
      >
        <p>
          {asking && !asking.prices_include_tax ? 'Tax will be added on top of your prices.' : 'Your prices stay the same and the tax is worked out from inside them.'}
          {asked} Products you set to Zero-rated or Exempt are not taxed.
        </p>
      </Dialog>
    </PageLayout>
  );
}
