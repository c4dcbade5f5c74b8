// One product: its figures, details, variants and stock history, and what can be done to it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { toSVG } from 'bwip-js/browser';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { REMOVAL_REASONS, inventoryApi } from '../../data/cloud';
import { toNaira } from '../../data/money';
import { combinationLabel, countLine, deleteText, pluralUnit, quantityText, STOCK_LABELS, stockState, stockWorth } from '../../data/products';
import { PageLayout } from '../../shell/app';
import { savePictureToDownloads, saveToDownloads } from '../../shell/app/shared/downloads';
import { readCount } from '../../data/lib';
import { barcodeImage } from '../../data/orders';
import {
  Button,
  CardSection,
  CountField,
  DetailGrid,
  Dialog,
  EmptyBlock,
  Field,
  formatDate,
  formatMoney,
  imageSrc,
  Menu,
  MenuItem,
  MenuSeparator,
  MenuTriggerButton,
  PageActionButton,
  PageActions,
  SelectField,
  SkeletonRows,
  TextField,
  useToast,
  numberProblem,
} from '../../shell/ui';
import { capital, errorText, naira, num, str, StockBadge, useInventoryEnv, useServiceReady, type Product } from './common';
import { ClampedName, EditProductDialog } from './dialogs';
import styles from './inventory.module.css';
import { StockMovementsList } from './Movements';

type Open = 'add' | 'count' | 'barcode' | 'delete' | 'edit' | null;

const variantsOf = (p: Product): Product[] => (Array.isArray(p.variant_combinations) ? (p.variant_combinations as Product[]) : []);
const variantName = (v: Product) => combinationLabel(v.combination as Record<string, unknown>) || str(v.sku);

export function ProductPage() {
  const { id = '' } = useParams();
  const env = useInventoryEnv();
  const navigate = useNavigate();
  const client = useQueryClient();
  const toast = useToast();
  const [params, setParams] = useSearchParams();
  const [open, setOpen] = useState<Open>(null);
  const ready = useServiceReady();
  const product = useQuery({ enabled: ready, queryKey: ['inventory', 'item', id], queryFn: async () => (await inventoryApi.get(id)) as Product, retry: false });
  const p = product.data;

  useEffect(() => {
    if (p && params.get('restock') === '1') {
      if (env.can('inventory:update')) setOpen('add');
      setParams({}, { replace: true });
    }
  }, [p, params, setParams, env]);

  if (product.isLoading || !ready) {
    return (
      <PageLayout title="Loading the product" showBack>
        <SkeletonRows rows={4} />
      </PageLayout>
    );
  }
  // A product deleted here or elsewhere may still sit in the cache from before: once it cannot be
  // read again, the page says so rather than offering actions on something that is gone.
  if (!p || product.isError) {
    return (
      <PageLayout title="Product" showBack>
        <EmptyBlock icon="PackageX" title="This product isn't here" description="It may have been deleted, or it hasn't reached this computer yet."
          action={<Button onClick={() => navigate('/inventory')}>Go to Inventory</Button>} />
      </PageLayout>
    );
  }

  const name = str(p.name);
  const unit = str(p.unit_of_measure);
  const qty = num(p.quantity_in_stock);
  const state = stockState(qty, p.reorder_point);
  const worth = stockWorth(qty, p.cost_price, p.price);
  const variants = variantsOf(p);
  const reorder = num(p.reorder_point) > 0
    ? num(p.reorder_quantity) > 0 ? `Reorder at ${num(p.reorder_point)}, ${num(p.reorder_quantity)} at a time` : `Reorder at ${num(p.reorder_point)}`
    : 'No reorder point set';

  const copy = async () => {
    try {
      const made = (await inventoryApi.duplicate(id)) as Product;
      await client.invalidateQueries({ queryKey: ['inventory'] });
      toast.success(str(made.name) ? `Copy made: ${str(made.name)}` : 'Copy made');
      navigate(`/inventory/${encodeURIComponent(str(made.id))}`);
    } catch (e) {
      toast.error(errorText(e, 'Could not make a copy.'));
    }
  };

  const actions = (
    <PageActions>
      <Menu trigger={<MenuTriggerButton label="More" />}>
        {env.can('inventory:update') && <MenuItem icon="Plus" onSelect={() => setOpen('add')}>Add stock</MenuItem>}
        {env.can('inventory:update') && <MenuItem icon="SlidersHorizontal" onSelect={() => setOpen('count')}>Count stock</MenuItem>}
        {env.can('inventory:create') && <MenuItem icon="Copy" onSelect={() => void copy()}>Make a copy</MenuItem>}
        <MenuItem icon="Barcode" onSelect={() => setOpen('barcode')}>Show barcode</MenuItem>
        {env.can('inventory:delete') && (
          <>
            <MenuSeparator />
            <MenuItem destructive onSelect={() => setOpen('delete')}>Delete product</MenuItem>
          </>
        )}
      </Menu>
      {env.can('inventory:update') && <PageActionButton icon="Pencil" onClick={() => setOpen('edit')}>Edit product</PageActionButton>}
    </PageActions>
  );

  const details = [
    str(p.SKU) && { term: 'SKU', value: str(p.SKU) },
    str(p.barcode_ref) && { term: 'Barcode', value: str(p.barcode_ref) },
    { term: 'Category', value: capital(str(p.category_name)) || 'No category' },
    { term: 'Price', value: naira(p.price) },
    num(p.cost_price) !== 0 && { term: 'Cost price', value: naira(p.cost_price) },
    unit && { term: 'Unit', value: unit },
    env.mode === 'linked' && { term: 'On your storefront', value: p.visible === false ? 'No' : 'Yes' },
    str(p.created_at) && { term: 'Added', value: formatDate(str(p.created_at)) },
  ].filter(Boolean) as { term: string; value: string }[];
  const picture = imageSrc(str(Array.isArray(p.image_url) ? p.image_url[0] : p.image_url) || undefined);

  return (
    <PageLayout title={name} showBack actions={actions}>
      <div className={styles.stack}>
        <div className={styles.summary}>
          <div className={styles.tile}>
            <span className={styles.small}>Quantity</span>
            <span className={styles.figure}>{quantityText(qty, unit)}</span>
            <span className={styles.badge}>
              {state !== 'in' && <span className={`${styles.dot} ${state === 'low' ? styles.dotLow : styles.dotOut}`} aria-hidden />}
              {STOCK_LABELS[state]}
            </span>
            <span className={styles.small}>{reorder}</span>
          </div>
          <div className={styles.tile}>
            <span className={styles.small}>Worth</span>
            <span className={styles.figure}>{formatMoney(toNaira(worth.kobo))}</span>
            <span className={styles.small}>{worth.atCost ? 'At cost price' : "At selling price, as there's no cost price"}</span>
          </div>
        </div>
        <CardSection title="Details">
          <DetailGrid items={details} />
          {str(p.description) && <p style={{ marginTop: 'var(--space-3)' }}>{str(p.description)}</p>}
          {picture && <img className={styles.picture} src={picture} alt={name} style={{ marginTop: 'var(--space-3)' }} />}
        </CardSection>
        {variants.length > 0 && (
          <CardSection title="Variants" flush>
            <table className={styles.combos} aria-label="Variants">
              <thead><tr><th>Variant</th><th>Quantity</th></tr></thead>
              <tbody>
                {variants.map((v) => (
                  <tr key={str(v.sku)}>
                    <td>{variantName(v)}</td>
                    <td><StockBadge quantity={v.quantity_in_stock} reorderPoint={p.reorder_point} unit={unit} /></td>
                  </tr>
                ))}
              </tbody>
            </table>
          </CardSection>
        )}
        <StockMovementsList itemId={id} item={p} title="Stock history" />
      </div>
      {open === 'add' && <AddStockDialog product={p} onClose={() => setOpen(null)} />}
      {open === 'count' && <CountStockDialog product={p} onClose={() => setOpen(null)} />}
      {open === 'barcode' && <BarcodeDialog product={p} onClose={() => setOpen(null)} />}
      {open === 'delete' && <DeleteDialog product={p} onClose={() => setOpen(null)} />}
      {open === 'edit' && <EditProductDialog open product={p} onClose={() => setOpen(null)} />}
    </PageLayout>
  );
}

function AddStockDialog({ product, onClose }: { product: Product; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const variants = variantsOf(product);
  const [sku, setSku] = useState('');
  const [count, setCount] = useState('1');
  const [busy, setBusy] = useState(false);
  const unit = str(product.unit_of_measure);
  const qty = num(product.quantity_in_stock);
  const read = readCount(count);
  const save = async () => {
    setBusy(true);
    try {
      await inventoryApi.restock(str(product.id), read.ok ? read.value : 0, sku || null);
      await client.invalidateQueries({ queryKey: ['inventory'] });
      toast.success('Stock added');
      onClose();
    } catch (e) {
      toast.error(errorText(e, 'Could not add the stock.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={onClose} title="Add stock"
      description={<ClampedName name={str(product.name)}>{`${str(product.name)}: ${qty}${unit ? ` ${qty === 1 ? unit : pluralUnit(unit)}` : ''} in stock now.`}</ClampedName>}
      footer={<><Button variant="ghost" onClick={onClose}>Cancel</Button><Button busy={busy} disabled={(variants.length > 0 && !sku) || numberProblem(read, true) !== null} onClick={() => void save()}>{busy ? 'Adding...' : 'Add stock'}</Button></>}>
      <div className={styles.stack}>
        {variants.length > 0 && (
          <Field label="Which variant came in?">
            <SelectField value={sku} onChange={(e) => setSku(e.target.value)} placeholder="Choose a variant..."
              options={variants.map((v) => ({ value: str(v.sku), label: `${variantName(v)} (${num(v.quantity_in_stock)} in stock)` }))} />
          </Field>
        )}
        <CountField label="How many came in?" required value={count} onValueChange={setCount} />
      </div>
    </Dialog>
  );
}

function CountStockDialog({ product, onClose }: { product: Product; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const variants = variantsOf(product);
  const [sku, setSku] = useState(variants.length === 1 ? str(variants[0].sku) : '');
  const [count, setCount] = useState('');
  const [reason, setReason] = useState('counted');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const recorded = variants.length ? num(variants.find((v) => str(v.sku) === sku)?.quantity_in_stock) : num(product.quantity_in_stock);
  const read = readCount(count);
  const n = read.ok ? read.value : NaN;
  const valid = read.ok && n !== recorded && (variants.length === 0 || !!sku);
  const save = async () => {
    setBusy(true);
    try {
      await inventoryApi.correctStock(str(product.id), n, reason, { variantSku: sku || null, note: note.trim() || null });
      await client.invalidateQueries({ queryKey: ['inventory'] });
      toast.success('Count saved');
      onClose();
    } catch (e) {
      toast.error(errorText(e, 'Could not save the count.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={onClose} title="Count stock"
      description="Counted the shelf and the number is different? Type what you have. Vorna works out the difference and keeps a record of it."
      footer={<><Button variant="ghost" onClick={onClose}>Cancel</Button><Button busy={busy} disabled={!valid} onClick={() => void save()}>{busy ? 'Saving...' : 'Save count'}</Button></>}>
      <div className={styles.stack}>
        {variants.length > 0 && (
          <Field label="Which variant did you count?">
            <SelectField value={sku} onChange={(e) => setSku(e.target.value)} placeholder="Choose a variant..."
              options={variants.map((v) => ({ value: str(v.sku), label: variantName(v) }))} />
          </Field>
        )}
        <CountField label="How many do you have now?" hint={countLine(recorded, count)} value={count} onValueChange={setCount} />
        <Field label="Why is it different?">
          <SelectField value={reason} onChange={(e) => setReason(e.target.value)}
            options={[...REMOVAL_REASONS].sort((a, b) => (a.value === 'counted' ? -1 : b.value === 'counted' ? 1 : 0)).map((r) => ({ value: r.value, label: r.label }))} />
        </Field>
        <Field label="Note (optional)">
          <TextField maxLength={40} value={note} onChange={(e) => setNote(e.target.value.slice(0, 40))} placeholder="e.g. 2 cartons wet" />
        </Field>
      </div>
    </Dialog>
  );
}

// Drawn on this computer: the code never goes to an outside image service.
export function barcodeSvg(code: string): string {
  return toSVG({ bcid: 'code128', text: code, scale: 3, height: 12, includetext: true, textxalign: 'center', paddingwidth: 10, paddingheight: 10, backgroundcolor: 'FFFFFF' });
}

export function barcodeCode(p: Product): string {
  const raw = str(p.barcode) || str(p.barcode_ref) || str(p.SKU) || str(p.id);
  return raw.replace(/[^A-Za-z0-9_-]/g, '') || '12345678';
}

function BarcodeDialog({ product, onClose }: { product: Product; onClose: () => void }) {
  const toast = useToast();
  const env = useInventoryEnv();
  const name = str(product.name);
  // A linked store asks the cloud for the product's picture first; a code is always drawn here.
  const cloudImage = useQuery({
    enabled: env.mode === 'linked',
    queryKey: ['inventory', 'barcode', str(product.id)],
    queryFn: async () => {
      try {
        return barcodeImage(await inventoryApi.barcode(str(product.id)), barcodeCode(product));
      } catch {
        return null;
      }
    },
    retry: false,
  });
  const source = cloudImage.data ?? null;
  const svg = useMemo(() => barcodeSvg(source?.kind === 'code' ? source.code : barcodeCode(product)), [product, source]);
  const src = source?.kind === 'image' ? source.src : `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  const save = async () => {
    try {
      if (source?.kind === 'image') await savePictureToDownloads(source.src, `${name} barcode`);
      else await saveToDownloads(`${name} barcode.svg`, svg, 'image/svg+xml');
      toast.success('Barcode saved to your Downloads folder');
    } catch {
      toast.error('Could not save the file. Nothing was saved.');
    }
  };
  return (
    <Dialog open onClose={onClose} title="Barcode" description={<ClampedName name={name} />}
      footer={<><Button variant="secondary" icon="Download" onClick={() => void save()}>Save image</Button><Button onClick={onClose}>Done</Button></>}>
      <div className={styles.barcode}>
        <img src={src} alt={`Barcode for ${name}`} />
      </div>
    </Dialog>
  );
}

function DeleteDialog({ product, onClose }: { product: Product; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const name = str(product.name);
  const remove = async () => {
    setBusy(true);
    try {
      await inventoryApi.remove(str(product.id));
      client.removeQueries({ queryKey: ['inventory', 'item', str(product.id)] });
      await client.invalidateQueries({ queryKey: ['inventory'] });
      toast.success(`${name} deleted`);
      onClose();
      navigate('/inventory');
    } catch (e) {
      toast.error(errorText(e, 'Could not delete the product.'));
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={onClose} title={<ClampedName name={`Delete ${name}?`} />}
      footer={<><Button variant="ghost" onClick={onClose}>Keep</Button><Button tone="destructive" busy={busy} onClick={() => void remove()}>{busy ? 'Deleting...' : 'Delete'}</Button></>}>
      <p>{deleteText(num(product.quantity_in_stock), variantsOf(product).length)}</p>
    </Dialog>
  );
}
