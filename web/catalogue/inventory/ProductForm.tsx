// The one form for adding and editing a product, with its variations editor. The host draws the
// dialog; the form checks the input and hands the values over.
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type ReactNode, type Ref } from 'react';
import { readCount, readKobo } from '../../data/lib';
import {
  checkProductForm,
  PRODUCT_NUMBER_WORDS,
  variantsChanged,
  makeBarcodeNumber,
  mergeValues,
  rebuildCombinations,
  removesVariants,
  setForAll,
  splitValues,
  combinationLabel,
  type Combination,
  type ProductFormValues,
  type VariationOption,
} from '../../data/products';
import { taxHint } from '../../data/money';
import { useTaxConfig } from '../../shell/app/shared/tax-config';
import {
  Button,
  CountField,
  Field,
  IconButton,
  MoneyField,
  numberProblem,
  PhotoDropZone,
  SelectField,
  TextArea,
  TextField,
  type PhotoUploader,
} from '../../shell/ui';
import { capital, type CategoryItem } from './common';
import styles from './inventory.module.css';

export interface Variants {
  variations: VariationOption[];
  variant_combinations: Combination[];
}

export interface ProductFormProps {
  mode: 'create' | 'edit';
  initialForm: ProductFormValues;
  initialVariants: Variants;
  categories: CategoryItem[];
  onCreateCategory: (name: string) => Promise<string>;
  pending: boolean;
  submitLabel: string;
  allowAddAnother?: boolean;
  onSubmit: (form: ProductFormValues, variants: Variants, opts: { addAnother: boolean }) => Promise<boolean>;
  onCancel: () => void;
  // Sends the picture to the cloud; without it the picture is kept with the product on this computer.
  uploadPhoto?: PhotoUploader;
  // The host draws the buttons (in a dialog's footer, which stays on screen however long the form
  // grows): its submit button names the form by `formId`, and it learns from the form what to show.
  formId?: string;
  actionsOutside?: boolean;
  onConfirmingChange?: (confirming: boolean) => void;
  onChangedChange?: (changed: boolean) => void;
  handle?: Ref<ProductFormHandle>;
}

export interface ProductFormHandle {
  submitAndAddAnother: () => void;
}

type GroupId = 'about' | 'cost' | 'variations' | 'codes';

function Group({ title, text, summary, open, onToggle, children }: { title: string; text: string; summary: string; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <div className={styles.group}>
      <button type="button" className={styles.groupHead} aria-expanded={open} onClick={onToggle}>
        <span>
          <span className={styles.groupTitle}>{title}</span>
          <br />
          <span className={styles.small}>{summary ? capital(summary) : text}</span>
        </span>
        <span aria-hidden>{open ? '−' : '+'}</span>
      </button>
      {open && <div className={styles.groupBody}>{children}</div>}
    </div>
  );
}

export function profitNote(priceText: string, costText: string): string {
  const price = readKobo(priceText);
  const cost = readKobo(costText);
  if (!price.ok || !cost.ok || !(price.value > 0) || !(cost.value > 0)) return '';
  const fmt = (kobo: number) => new Intl.NumberFormat('en-NG', { maximumFractionDigits: 2 }).format(kobo / 100);
  const margin = price.value - cost.value;
  if (margin < 0) return `You lose ₦${fmt(-margin)} on each.`;
  return `You make ₦${fmt(margin)} on each (${Math.round((margin / price.value) * 100)}%).`;
}

// A number box's value once it reads, else the fallback.
const koboOr = (text: string, fallback: number) => {
  const r = readKobo(text);
  return r.ok ? r.value : fallback;
};
const countOr = (text: string, fallback: number) => {
  const r = readCount(text);
  return r.ok ? r.value : fallback;
};

const VARIANT_NUMBERS_UNREAD = "A variant's price or stock cannot be read. Fix the box marked in red.";

export function ProductForm(props: ProductFormProps) {
  const { mode, initialForm, initialVariants, categories } = props;
  const [form, setForm] = useState<ProductFormValues>(initialForm);
  const [variants, setVariants] = useState<Variants>(initialVariants);
  const [open, setOpen] = useState<Record<GroupId, boolean>>({ about: false, cost: false, variations: false, codes: false });
  const [error, setError] = useState('');
  // Set by a save that found a problem, so every box shows its own.
  const [tried, setTried] = useState(false);
  const [variantProblem, setVariantProblem] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [newCat, setNewCat] = useState<string | null>(null);
  // Bumped when the form is emptied for the next product: its boxes start again as never touched,
  // so the emptied price does not greet the next product with a message.
  const [round, setRound] = useState(0);
  const [catError, setCatError] = useState('');
  const set = (key: keyof ProductFormValues) => (value: string) => setForm((f) => ({ ...f, [key]: value }));
  const toggle = (g: GroupId) => setOpen((o) => ({ ...o, [g]: !o[g] }));
  // Opening "Codes" puts the cursor in the barcode box, so the next scan lands there.
  const barcodeRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (open.codes) barcodeRef.current?.focus();
  }, [open.codes]);
  const changeVariants = (v: Variants) => {
    setVariants(v);
    setConfirming(false);
  };

  const addCategory = async () => {
    const name = (newCat ?? '').trim();
    if (!name) return;
    try {
      const id = await props.onCreateCategory(name);
      setForm((f) => ({ ...f, category_id: id }));
      setNewCat(null);
      setCatError('');
    } catch (e) {
      setCatError(e instanceof Error && e.message ? e.message : 'Could not add the category.');
    }
  };

  const submit = async (addAnother: boolean) => {
    const problem = checkProductForm(form, mode) ?? (variantProblem ? VARIANT_NUMBERS_UNREAD : null);
    if (problem) {
      setError(problem);
      setTried(true);
      if (/cost|reorder/i.test(problem)) setOpen((o) => ({ ...o, cost: true }));
      if (problem === VARIANT_NUMBERS_UNREAD) setOpen((o) => ({ ...o, variations: true }));
      return;
    }
    if (mode === 'edit' && !confirming && removesVariants(initialVariants.variant_combinations, variants.variant_combinations)) {
      setConfirming(true);
      setError('');
      return;
    }
    setError('');
    const ok = await props.onSubmit(form, variants, { addAnother });
    if (ok && addAnother) {
      setForm(initialForm);
      setVariants(initialVariants);
      setTried(false);
      setVariantProblem(false);
      setRound((r) => r + 1);
    }
    if (ok) setConfirming(false);
  };
  // An edit that changes nothing is not sent: the save waits for a change.
  const changed = JSON.stringify(form) !== JSON.stringify(initialForm) || variantsChanged(initialVariants, variants);
  const { onConfirmingChange, onChangedChange } = props;
  useEffect(() => onConfirmingChange?.(confirming), [confirming, onConfirmingChange]);
  useEffect(() => onChangedChange?.(changed), [changed, onChangedChange]);
  useImperativeHandle(props.handle, () => ({ submitAndAddAnother: () => void submit(true) }));
  // The message and the warning sit at the end of the form, which may be scrolled out of view
  // while the buttons stay on screen: they are brought into view when they appear.
  const noticeRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (error || confirming) noticeRef.current?.scrollIntoView({ block: 'nearest' });
  }, [error, confirming]);

  const costSummary = [
    form.cost_price.trim() ? `costs ₦${form.cost_price.trim()}` : '',
    form.unit_of_measure.trim() && form.unit_of_measure.trim() !== 'pcs' ? `sold by the ${form.unit_of_measure.trim()}` : '',
    form.reorder_point !== '0' && form.reorder_point.trim() ? `reorder at ${form.reorder_point}` : '',
    form.reorder_quantity !== '0' && form.reorder_quantity.trim() ? `${form.reorder_quantity} at a time` : '',
  ].filter(Boolean);
  const variationSummary = variants.variations.length
    ? `${variants.variations.map((o) => o.name).join(', ')}: ${variants.variant_combinations.length} variant${variants.variant_combinations.length === 1 ? '' : 's'}`
    : '';
  const codeSummary = [form.SKU.trim() ? `SKU ${form.SKU.trim()}` : '', form.barcode.trim() ? `barcode ${form.barcode.trim()}` : ''].filter(Boolean);
  const aboutSummary = [form.description.trim() ? `“${form.description.trim()}”` : '', form.image_url ? 'picture added' : ''].filter(Boolean);
  const usedCodes = useMemo(() => new Set(variants.variant_combinations.map((c) => c.barcode ?? '').filter(Boolean)), [variants]);
  const hasVariants = initialVariants.variant_combinations.length > 0;
  const taxes = useTaxConfig();
  const taxGroups = taxes?.groups ?? [];
  const defaultGroup = taxGroups.find((g) => g.id === taxes?.default_group_id);
  const taxNote = taxHint(taxes, form.tax_group_id || null, koboOr(form.price, 0)) ?? undefined;

  return (
    <form
      key={round}
      id={props.formId}
      className={styles.stack}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void submit(false);
      }}
    >
      <Field label="Name">
        <TextField autoFocus value={form.name} onChange={(e) => set('name')(e.target.value)} placeholder="e.g. Coca-Cola 50cl" />
      </Field>
      <div className={styles.grid2}>
        <div className={styles.stack} style={{ gap: 'var(--space-1)' }}>
          <Field label="Category">
            <SelectField
              value={form.category_id}
              onChange={(e) => set('category_id')(e.target.value)}
              placeholder="Choose a category"
              options={categories.map((c) => ({ value: c.id, label: capital(c.name) }))}
            />
          </Field>
          {newCat === null ? (
            <Button variant="link" size="xs" onClick={() => setNewCat('')}>
              New category
            </Button>
          ) : (
            <div className={styles.row}>
              <Field label="Category name" error={catError || undefined}>
                <TextField
                  aria-label="New category name"
                  autoFocus
                  value={newCat}
                  onChange={(e) => setNewCat(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      void addCategory();
                    } else if (e.key === 'Escape') {
                      e.stopPropagation();
                      setNewCat(null);
                    }
                  }}
                />
              </Field>
              <div style={{ flex: 'none', display: 'flex', gap: 'var(--space-2)' }}>
                <Button size="s" onClick={() => void addCategory()}>Add</Button>
                <Button size="s" variant="ghost" onClick={() => setNewCat(null)}>Cancel</Button>
              </div>
            </div>
          )}
        </div>
        <MoneyField
          label="Selling price (₦)"
          hint={taxNote}
          required
          showProblem={tried}
          messages={PRODUCT_NUMBER_WORDS.price}
          value={form.price}
          onValueChange={set('price')}
          placeholder="0.00"
        />
      </div>
      {taxGroups.length > 0 && (
        <Field
          label="Tax"
          hint={
            taxes?.prices_include_tax
              ? 'The price already includes tax. This says which taxes are inside it.'
              : 'The price is before tax. This says which taxes are added on top of it.'
          }
        >
          <SelectField
            value={form.tax_group_id}
            onChange={(e) => set('tax_group_id')(e.target.value)}
            options={[
              { value: '', label: defaultGroup ? `Business default (${defaultGroup.name})` : 'Business default' },
              ...taxGroups.map((g) => ({ value: g.id, label: g.name })),
            ]}
          />
        </Field>
      )}
      {mode === 'create' ? (
        <CountField
          label="In stock now"
          required
          showProblem={tried}
          messages={PRODUCT_NUMBER_WORDS.quantity_in_stock}
          value={form.quantity_in_stock}
          onValueChange={set('quantity_in_stock')}
        />
      ) : (
        <div>
          <div className={styles.small}>In stock now</div>
          <div title="Change it with Add stock or Count stock on the product page">{form.quantity_in_stock}</div>
          <div className={styles.small}>Stock changes with Add stock or Count stock on the product page.</div>
        </div>
      )}

      <div className={styles.groups}>
        <Group title="Description and picture" text="What it is, and a photo for the list and the till" summary={aboutSummary.join(' · ')} open={open.about} onToggle={() => toggle('about')}>
          <Field label="Description">
            <TextArea rows={3} value={form.description} onChange={(e) => set('description')(e.target.value)} />
          </Field>
          <PhotoDropZone
            label="Picture"
            value={form.image_url}
            onChange={(url: string) => set('image_url')(url)}
            folder="inventory"
            upload={props.uploadPhoto}
          />
        </Group>
        <Group title="Cost and reorder" text="What it costs you, its unit, and when it runs low" summary={costSummary.join(' · ')} open={open.cost} onToggle={() => toggle('cost')}>
          <div className={styles.grid2}>
            <MoneyField
              label="Cost price (₦)"
              hint={profitNote(form.price, form.cost_price) || undefined}
              showProblem={tried}
              messages={PRODUCT_NUMBER_WORDS.cost_price}
              value={form.cost_price}
              onValueChange={set('cost_price')}
              placeholder="0.00"
            />
            <Field label="Unit">
              <TextField value={form.unit_of_measure} onChange={(e) => set('unit_of_measure')(e.target.value)} placeholder="e.g. pcs, bottle, kg" />
            </Field>
            <CountField
              label="Reorder at"
              showProblem={tried}
              messages={PRODUCT_NUMBER_WORDS.reorder_point}
              value={form.reorder_point}
              onValueChange={set('reorder_point')}
            />
            <CountField
              label="Reorder quantity"
              showProblem={tried}
              messages={PRODUCT_NUMBER_WORDS.reorder_quantity}
              value={form.reorder_quantity}
              onValueChange={set('reorder_quantity')}
            />
          </div>
          <div className={styles.small}>At the reorder level it shows as running low.</div>
        </Group>
        <Group title="Variations" text="Sizes, flavours or colours, each with its own price and stock" summary={variationSummary} open={open.variations} onToggle={() => toggle('variations')}>
          {mode === 'edit' && hasVariants && <div className={styles.small}>Each variant has its own stock; change it with Add stock on the product page.</div>}
          <VariationsEditor
            value={variants}
            onChange={changeVariants}
            onProblemChange={setVariantProblem}
            showProblems={tried}
            defaultPrice={koboOr(form.price, 0) / 100}
            defaultStock={mode === 'create' ? countOr(form.quantity_in_stock, 0) : 0}
            lockExistingStock={mode === 'edit'}
            existing={mode === 'edit' ? initialVariants.variant_combinations : undefined}
          />
        </Group>
        <Group title="Codes" text="SKU and barcode, for scanning and stock lists" summary={codeSummary.join(' · ')} open={open.codes} onToggle={() => toggle('codes')}>
          <div className={styles.grid2}>
            <Field label="SKU">
              <TextField value={form.SKU} onChange={(e) => set('SKU')(e.target.value)} placeholder="e.g. COC-50CL" />
            </Field>
            <Field label="Barcode">
              <TextField
                ref={barcodeRef}
                value={form.barcode}
                onChange={(e) => set('barcode')(e.target.value)}
                // A scanner ends its code with Enter: that finishes the scan, it does not save a
                // product whose other fields may still be empty.
                onKeyDown={(e) => {
                  if (e.key === 'Enter') e.preventDefault();
                }}
                placeholder="Scan it, or make one"
              />
            </Field>
          </div>
          <div>
            <Button size="s" variant="secondary" onClick={() => set('barcode')(makeBarcodeNumber(usedCodes))}>
              Make a barcode number
            </Button>
          </div>
        </Group>
      </div>

      <div ref={noticeRef} className={styles.stack} style={{ display: confirming || error ? undefined : 'contents' }}>
        {confirming && (
          <div className={styles.warn} role="alert">
            This change removes variants that exist today, together with their stock. Past sales keep their records. Press the button again to continue.
          </div>
        )}
        {error && (
          <div className={styles.error} role="alert">
            {error}
          </div>
        )}
      </div>
      {!props.actionsOutside && (
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 'var(--space-2)' }}>
          <Button variant="ghost" onClick={props.onCancel}>Cancel</Button>
          {mode === 'create' && props.allowAddAnother && (
            <Button variant="secondary" disabled={props.pending} onClick={() => void submit(true)}>
              Save and add another
            </Button>
          )}
          <Button type="submit" busy={props.pending} disabled={mode === 'edit' && !changed} tone={confirming ? 'destructive' : 'neutral'}>
            {props.pending ? 'Saving...' : confirming ? 'Yes, remove them and save' : props.submitLabel}
          </Button>
        </div>
      )}
    </form>
  );
}

// One price or stock box of the variants table. It keeps its own text, so a half-typed or wrong
// entry stays in view with its message instead of being turned into some other number.
function ComboNumber({ kind, label, initial, placeholder, showProblem, onValue, onProblem }: {
  kind: 'money' | 'count';
  label: string;
  initial: string;
  placeholder?: string;
  showProblem: boolean;
  // The value once it reads (naira or units), or null for an empty box.
  onValue: (value: number | null) => void;
  onProblem: (bad: boolean) => void;
}) {
  const [text, setText] = useState(initial);
  const change = (t: string) => {
    setText(t);
    const r = kind === 'money' ? readKobo(t) : readCount(t);
    const bad = numberProblem(r, false) !== null;
    onProblem(bad);
    if (r.ok) onValue(kind === 'money' ? r.value / 100 : r.value);
    else if (!bad) onValue(null);
  };
  const Box = kind === 'money' ? MoneyField : CountField;
  return <Box size="compact" aria-label={label} placeholder={placeholder} value={text} onValueChange={change} showProblem={showProblem} />;
}

export function VariationsEditor({ value, onChange, onProblemChange, showProblems = false, defaultPrice, defaultStock, lockExistingStock, existing }: {
  value: Variants;
  onChange: (v: Variants) => void;
  // Whether some price or stock box of the table holds text that cannot be read.
  onProblemChange?: (bad: boolean) => void;
  showProblems?: boolean;
  defaultPrice: number;
  defaultStock: number;
  lockExistingStock: boolean;
  // The variants the product has today, which a combination coming back stays.
  existing?: readonly Combination[];
}) {
  // Boxes (by variant and column) whose text cannot be read; boxes of removed variants drop out.
  const [bad, setBad] = useState<ReadonlySet<string>>(new Set());
  const labels = value.variant_combinations.map((c) => combinationLabel(c.combination));
  const live = [...bad].filter((k) => labels.includes(k.slice(k.indexOf(':') + 1)));
  const anyBad = live.length > 0;
  useEffect(() => onProblemChange?.(anyBad), [anyBad, onProblemChange]);
  const markBad = (key: string, isBad: boolean) =>
    setBad((cur) => {
      if (cur.has(key) === isBad) return cur;
      const next = new Set(cur);
      if (isBad) next.add(key);
      else next.delete(key);
      return next;
    });
  const [adding, setAdding] = useState(false);
  const [optName, setOptName] = useState('');
  const [optValues, setOptValues] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const [editing, setEditing] = useState<string | null>(null);
  const [more, setMore] = useState('');
  const [allPrice, setAllPrice] = useState('');
  const [allStock, setAllStock] = useState('');
  // Bumped by "Set for all" so the price boxes take the new prices.
  const [round, setRound] = useState(0);
  const locked = (c: Combination) => lockExistingStock && !!c.sku;
  // The panel opens where the button was, often at the foot of a scrolled form: it comes into
  // view whole, and the cursor waits in its first box, so what is typed next is not lost.
  const addPanel = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (adding) addPanel.current?.scrollIntoView({ block: 'nearest' });
  }, [adding]);

  const withOptions = (variations: VariationOption[]) =>
    onChange({ variations, variant_combinations: rebuildCombinations(variations, value.variant_combinations, defaultStock, undefined, existing) });

  const takeTyped = (text: string) => {
    const vals = splitValues(text);
    if (vals.length) setOptValues((v) => mergeValues(v, vals));
    setTyped('');
  };
  const addOption = () => {
    const name = optName.trim().replace(/\s+/g, ' ');
    const vals = mergeValues(optValues, splitValues(typed));
    if (!name || vals.length === 0) return;
    const at = value.variations.findIndex((o) => o.name.toLowerCase() === name.toLowerCase());
    const next = at >= 0
      ? value.variations.map((o, i) => (i === at ? { ...o, values: mergeValues(o.values, vals) } : o))
      : [...value.variations, { name, values: vals }];
    withOptions(next);
    setAdding(false);
    setOptName('');
    setOptValues([]);
    setTyped('');
  };
  const removeValue = (option: string, v: string) => {
    withOptions(
      value.variations
        .map((o) => (o.name === option ? { ...o, values: o.values.filter((x) => x !== v) } : o))
        .filter((o) => o.values.length > 0),
    );
  };
  const setCombo = (i: number, patch: Partial<Combination>) =>
    onChange({ ...value, variant_combinations: value.variant_combinations.map((c, j) => (j === i ? { ...c, ...patch } : c)) });
  const count = value.variant_combinations.length;
  const allReadable = numberProblem(readKobo(allPrice), false) === null && numberProblem(readCount(allStock), false) === null;

  return (
    <div className={styles.stack}>
      {value.variations.map((o) => (
        <div key={o.name} className={styles.option}>
          <div className={styles.optionHead}>
            <strong>{o.name}</strong>
            <div style={{ display: 'flex', gap: 'var(--space-1)' }}>
              <Button size="xs" variant="ghost" onClick={() => setEditing(editing === o.name ? null : o.name)}>
                {editing === o.name ? 'Done' : 'Edit'}
              </Button>
              <IconButton size="s" icon="X" label={`Remove ${o.name}`} onClick={() => withOptions(value.variations.filter((x) => x !== o))} />
            </div>
          </div>
          <div className={styles.chips}>
            {o.values.map((v) => (
              <span key={v} className={styles.chip}>
                {v}
                {editing === o.name && <IconButton size="s" icon="X" label={`Remove ${v} from ${o.name}`} tip={false} onClick={() => removeValue(o.name, v)} />}
              </span>
            ))}
          </div>
          {editing === o.name && (
            <div className={styles.row}>
              <TextField
                aria-label={`More values for ${o.name}`}
                placeholder="Add values, separated by commas"
                value={more}
                onChange={(e) => setMore(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    withOptions(value.variations.map((x) => (x === o ? { ...x, values: mergeValues(x.values, splitValues(more)) } : x)));
                    setMore('');
                  }
                }}
              />
              <Button size="s" style={{ flex: 'none' }} disabled={!more.trim()} onClick={() => {
                withOptions(value.variations.map((x) => (x === o ? { ...x, values: mergeValues(x.values, splitValues(more)) } : x)));
                setMore('');
              }}>
                Add
              </Button>
            </div>
          )}
        </div>
      ))}
      {adding ? (
        <div ref={addPanel} className={styles.option}>
          <strong>Add a variation</strong>
          <div className={styles.small}>An option like size or flavour, then its values.</div>
          <Field label="Name">
            <TextField autoFocus value={optName} onChange={(e) => setOptName(e.target.value)} placeholder="e.g. Size" />
          </Field>
          <Field label="Values" hint="Separate them with commas, or press Enter after each.">
            <TextField
              value={typed}
              placeholder="e.g. Small, Medium, Large"
              onChange={(e) => {
                const t = e.target.value;
                if (/[,;\n\u060C\uFF0C]/.test(t)) {
                  const parts = t.split(/[,;\n\u060C\uFF0C]/);
                  const last = parts.pop() ?? '';
                  takeTyped(parts.join(','));
                  setTyped(last);
                } else setTyped(t);
              }}
              onBlur={() => takeTyped(typed)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                e.preventDefault();
                if (typed.trim()) takeTyped(typed);
                else addOption();
              }}
            />
          </Field>
          <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end' }}>
            <Button size="s" variant="ghost" onClick={() => setAdding(false)}>Cancel</Button>
            <Button size="s" disabled={!optName.trim() || (optValues.length === 0 && !typed.trim())} onClick={addOption}>
              Add variation
            </Button>
          </div>
          {/* Below the buttons, so values turning into chips as they are typed, or as the box is
              left for the button, never move the button from under the pointer. Their first row
              has its room from the start, so it is in view when the panel is. */}
          <div className={`${styles.chips} ${styles.chipsRoom}`} aria-label={optValues.length > 0 ? 'Values to add' : undefined}>
            {optValues.map((v) => (
              <span key={v} className={styles.chip}>
                {v}
                <IconButton size="s" icon="X" label={`Remove ${v}`} tip={false} onClick={() => setOptValues((list) => list.filter((x) => x !== v))} />
              </span>
            ))}
          </div>
        </div>
      ) : (
        <div>
          <Button size="s" variant="secondary" icon="Plus" onClick={() => setAdding(true)}>
            {value.variations.length ? 'Add another variation' : 'Add variation'}
          </Button>
        </div>
      )}
      {count > 0 && (
        <>
          <div>
            <strong>{count} variant{count === 1 ? '' : 's'}</strong>
            <div className={styles.small}>
              {value.variant_combinations.some(locked) ? 'Stock of the ones you have already changes with Add stock.' : "A blank price uses the product's price."}
            </div>
          </div>
          <div className={styles.row} aria-label="Set price and stock for all variants">
            <MoneyField aria-label="Price for all variants" placeholder="Price, ₦" value={allPrice} onValueChange={setAllPrice} />
            <CountField aria-label="Stock for all variants" placeholder="Stock" value={allStock} onValueChange={setAllStock} />
            <Button size="s" variant="secondary" style={{ flex: 'none' }} disabled={(!allPrice.trim() && !allStock.trim()) || !allReadable} onClick={() => {
              onChange({ ...value, variant_combinations: setForAll(value.variant_combinations, allPrice, allStock, locked) });
              setAllPrice('');
              setAllStock('');
              setBad(new Set());
              setRound((r) => r + 1);
            }}>
              Set for all
            </Button>
          </div>
          <table className={styles.combos}>
            <thead>
              <tr><th style={{ width: '40%' }}>Variant</th><th>Price (₦)</th><th>Stock</th></tr>
            </thead>
            <tbody>
              {value.variant_combinations.map((c, i) => {
                const label = combinationLabel(c.combination);
                return (
                  <tr key={`${label}|${c.sku ?? ''}|${round}`}>
                    <td>
                      {label}
                      {c.sku && <div className={styles.small}>{c.sku}</div>}
                    </td>
                    <td>
                      <ComboNumber
                        kind="money"
                        label={`Price of ${label}`}
                        placeholder={defaultPrice > 0 ? String(defaultPrice) : 'Product price'}
                        initial={c.price != null ? String(c.price) : ''}
                        showProblem={showProblems}
                        onValue={(price) => setCombo(i, { price })}
                        onProblem={(isBad) => markBad(`price:${label}`, isBad)}
                      />
                    </td>
                    <td>
                      {locked(c) ? (
                        <span title="Change this variant's stock with Add stock">{c.quantity_in_stock}</span>
                      ) : (
                        <ComboNumber
                          kind="count"
                          label={`Stock of ${label}`}
                          initial={String(c.quantity_in_stock)}
                          showProblem={showProblems}
                          onValue={(stock) => setCombo(i, { quantity_in_stock: stock ?? 0 })}
                          onProblem={(isBad) => markBad(`stock:${label}`, isBad)}
                        />
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}
