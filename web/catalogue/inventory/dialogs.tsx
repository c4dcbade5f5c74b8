// The product dialogs: new and edit (hosts of the product form) and the categories dialog.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useRef, useState, type ReactNode } from 'react';
import { inventoryApi } from '../../data/cloud';
import {
  createPayload,
  emptyProductForm,
  formFromProduct,
  updatePayload,
  variantsFromProduct,
  type ProductFormValues,
} from '../../data/products';
import { Button, cx, Dialog, Field, Icon, Popover, TextField, useToast, type PhotoUploader } from '../../shell/ui';
import { capital, errorText, num, str, useCategories, useInventoryEnv, type Product } from './common';
import styles from './inventory.module.css';
import { ProductForm, type ProductFormHandle, type Variants } from './ProductForm';

// A linked computer sends product pictures to the cloud; a store kept here keeps them in the product.
function usePhotoUploader(): PhotoUploader | undefined {
  const env = useInventoryEnv();
  return env.mode === 'linked' ? (file, folder) => inventoryApi.upload(file, folder) : undefined;
}

function useCategoryAdder() {
  const client = useQueryClient();
  const toast = useToast();
  return async (name: string) => {
    const made = (await inventoryApi.createCategory({ name })) as Product;
    await client.invalidateQueries({ queryKey: ['inventory', 'categories'] });
    toast.success('Category added');
    return str(made.id);
  };
}

// A product's name as a dialog's description: a very long one would push the form off the dialog.
export function ClampedName({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <span className={styles.clamp2} title={name}>
      {children ?? name}
    </span>
  );
}

// The product dialogs draw the form's buttons in their footer, so they are on screen from the
// start however far the form runs below.
function useFormButtons(submitLabel: string, pending: boolean, onCancel: () => void, opts: { addAnother?: boolean; needsChange?: boolean } = {}) {
  const formId = useId();
  const handle = useRef<ProductFormHandle>(null);
  const [confirming, setConfirming] = useState(false);
  const [changed, setChanged] = useState(false);
  const footer = (
    <>
      <Button variant="ghost" onClick={onCancel}>
        Cancel
      </Button>
      {opts.addAnother && (
        <Button variant="secondary" disabled={pending} onClick={() => handle.current?.submitAndAddAnother()}>
          Save and add another
        </Button>
      )}
      <Button type="submit" form={formId} busy={pending} disabled={opts.needsChange && !changed} tone={confirming ? 'destructive' : 'neutral'}>
        {pending ? 'Saving...' : confirming ? 'Yes, remove them and save' : submitLabel}
      </Button>
    </>
  );
  const formProps = { formId, handle, actionsOutside: true, onConfirmingChange: setConfirming, onChangedChange: setChanged };
  return { footer, formProps };
}

export function NewProductDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const client = useQueryClient();
  const toast = useToast();
  const categories = useCategories();
  const addCategory = useCategoryAdder();
  const uploadPhoto = usePhotoUploader();
  const [pending, setPending] = useState(false);
  const submit = async (form: ProductFormValues, variants: Variants, { addAnother }: { addAnother: boolean }) => {
    setPending(true);
    try {
      await inventoryApi.create(createPayload(form, variants));
      await client.invalidateQueries({ queryKey: ['inventory'] });
      if (addAnother) toast.success('Product added. Add the next one.');
      else {
        toast.success('Product added');
        onClose();
      }
      return true;
    } catch (e) {
      toast.error(errorText(e, 'Could not add the product.'));
      return false;
    } finally {
      setPending(false);
    }
  };
  const buttons = useFormButtons('Add product', pending, onClose, { addAnother: true });
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="New product"
      description="Name, category, price and stock are needed. The rest can wait."
      width={620}
      footer={buttons.footer}
    >
      <ProductForm
        {...buttons.formProps}
        uploadPhoto={uploadPhoto}
        mode="create"
        initialForm={emptyProductForm()}
        initialVariants={{ variations: [], variant_combinations: [] }}
        categories={categories.data ?? []}
        onCreateCategory={addCategory}
        pending={pending}
        submitLabel="Add product"
        allowAddAnother
        onSubmit={submit}
        onCancel={onClose}
      />
    </Dialog>
  );
}

export function EditProductDialog({ open, onClose, product }: { open: boolean; onClose: () => void; product: Product }) {
  const client = useQueryClient();
  const toast = useToast();
  const categories = useCategories();
  const addCategory = useCategoryAdder();
  const uploadPhoto = usePhotoUploader();
  const [pending, setPending] = useState(false);
  const initialVariants = variantsFromProduct(product);
  const submit = async (form: ProductFormValues, variants: Variants) => {
    setPending(true);
    try {
      await inventoryApi.update(updatePayload(str(product.id), form, product, initialVariants, variants));
      await client.invalidateQueries({ queryKey: ['inventory'] });
      toast.success('Product saved');
      onClose();
      return true;
    } catch (e) {
      toast.error(errorText(e, 'Could not save the product.'));
      return false;
    } finally {
      setPending(false);
    }
  };
  const buttons = useFormButtons('Save changes', pending, onClose, { needsChange: true });
  return (
    <Dialog open={open} onClose={onClose} title="Edit product" description={<ClampedName name={str(product.name)} />} width={620} footer={buttons.footer}>
      <ProductForm
        {...buttons.formProps}
        uploadPhoto={uploadPhoto}
        mode="edit"
        initialForm={formFromProduct(product)}
        initialVariants={initialVariants}
        categories={categories.data ?? []}
        onCreateCategory={addCategory}
        pending={pending}
        submitLabel="Save changes"
        onSubmit={submit}
        onCancel={onClose}
      />
    </Dialog>
  );
}

type CategoryPanel = { kind: 'new' } | { kind: 'existing'; id: string; name: string };

const productWord = (n: number) => `${n} product${n === 1 ? '' : 's'}`;

export function CategoriesDialog({ open, onClose, canRename, canDelete, canAdd = true }: {
  open: boolean;
  onClose: () => void;
  canRename: boolean;
  canDelete: boolean;
  canAdd?: boolean;
}) {
  const client = useQueryClient();
  const toast = useToast();
  const categories = useCategories();
  const list = categories.data ?? [];
  // Every category's products, counted together while the dialog is open.
  const ids = list.map((c) => c.id);
  const counts = useQuery({
    enabled: open && categories.isSuccess,
    queryKey: ['inventory', 'category-counts', ids],
    queryFn: async () => (await inventoryApi.categoryCounts(ids)).counts,
  });
  const countOf = (id: string): number | undefined => (counts.data ? num(counts.data[id] ?? 0) : undefined);
  const [panel, setPanel] = useState<CategoryPanel | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);

  const openPanel = (next: CategoryPanel) => {
    setPanel(next);
    setText(next.kind === 'existing' ? capital(next.name) : '');
    setError('');
    setConfirming(false);
  };
  const closePanel = () => {
    setPanel(null);
    setError('');
    setConfirming(false);
  };
  const hasNameField = panel !== null && (panel.kind === 'new' || canRename);
  const clash = (name: string, except?: string) =>
    list.find((c) => c.id !== except && c.name.trim().toLowerCase() === name.trim().toLowerCase());

  const refresh = () => client.invalidateQueries({ queryKey: ['inventory'] });
  const work = async (run: () => Promise<void>, fallback: string) => {
    setBusy(true);
    try {
      await run();
      closePanel();
      await refresh();
    } catch (e) {
      setError(errorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  // Saving the name: from the button, Enter, or a press outside the panel.
  const commit = async () => {
    if (!panel) return;
    const name = text.trim();
    if (name === '') {
      if (panel.kind === 'new') closePanel();
      else setError('Type a name.');
      return;
    }
    const other = clash(name, panel.kind === 'existing' ? panel.id : undefined);
    if (other) return setError(`There is already a category called ${capital(other.name)}.`);
    if (panel.kind === 'existing') {
      if (name.toLowerCase() === panel.name.trim().toLowerCase()) return closePanel();
      await work(async () => {
        const done = (await inventoryApi.updateCategory(panel.id, { name })) as Product;
        toast.success(`Renamed to ${str(done.name) || name}`);
      }, 'Could not rename the category.');
      return;
    }
    await work(async () => {
      const made = (await inventoryApi.createCategory({ name })) as Product;
      toast.success(`${str(made.name) || name} added`);
    }, 'Could not add the category.');
  };

  const remove = async (id: string, name: string) =>
    work(async () => {
      await inventoryApi.deleteCategory(id);
      toast.success(`${capital(name)} deleted`);
    }, 'Could not delete the category.');

  const panelBody = (p: CategoryPanel) => {
    const count = p.kind === 'existing' ? countOf(p.id) : undefined;
    return (
      <div className={styles.stack} style={{ gap: 'var(--space-2)' }}>
        {hasNameField ? (
          <Field label={p.kind === 'new' ? undefined : 'Name'} error={error || undefined}>
            <TextField
              aria-label={p.kind === 'new' ? 'Name of the new category' : undefined}
              placeholder={p.kind === 'new' ? 'e.g. Frozen food' : undefined}
              autoFocus
              onFocus={(e) => e.currentTarget.select()}
              value={text}
              onChange={(e) => {
                setText(e.target.value);
                setError('');
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void commit();
                }
              }}
            />
          </Field>
        ) : (
          <strong>{p.kind === 'existing' ? capital(p.name) : ''}</strong>
        )}
        {hasNameField && (
          <div>
            <Button size="s" busy={busy} onClick={() => void commit()}>{p.kind === 'new' ? 'Add' : 'Save'}</Button>
          </div>
        )}
        {p.kind === 'existing' && (
          count === undefined ? (
            <span className={styles.small}>Counting its products...</span>
          ) : count > 0 ? (
            <span className={styles.small}>
              {productWord(count)} use it{canDelete ? '. Move them to another category to delete it.' : '.'}
            </span>
          ) : confirming ? (
            <div className={styles.stack} style={{ gap: 'var(--space-2)' }}>
              <strong>Delete {capital(p.name)}?</strong>
              <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
                <Button size="s" variant="ghost" onClick={() => setConfirming(false)}>Keep</Button>
                <Button size="s" tone="destructive" busy={busy} onClick={() => void remove(p.id, p.name)}>Delete</Button>
              </div>
            </div>
          ) : (
            <span className={styles.small}>
              No products in it.{' '}
              {canDelete && <Button variant="link" size="xs" onClick={() => setConfirming(true)}>Delete</Button>}
            </span>
          )
        )}
        {!hasNameField && error && <div className={styles.error} role="alert">{error}</div>}
      </div>
    );
  };

  const chip = (key: string, label: ReactNode, dashed: boolean, target: CategoryPanel, aria: string) => (
    <Popover
      key={key}
      open={panel !== null && (panel.kind === 'new' ? target.kind === 'new' : target.kind === 'existing' && target.id === panel.id)}
      onOpenChange={(o) => {
        if (!o) closePanel();
      }}
      onPointerDownOutside={(e) => {
        // A press outside saves the name like Enter would, unless a delete is being asked or work runs.
        if (hasNameField && !confirming && !busy) {
          e.preventDefault();
          void commit();
        }
      }}
      width={280}
      aria-label={aria}
      anchor={
        <button type="button" className={cx(styles.catChip, dashed && styles.catChipEmpty)} onClick={() => openPanel(target)}>
          {label}
        </button>
      }
    >
      {panelBody(target)}
    </Popover>
  );

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Categories"
      description="Click one to rename or delete it."
      footer={<Button onClick={onClose}>Done</Button>}
    >
      <div className={styles.stack} style={{ gap: 'var(--space-3)' }}>
        {list.length === 0 && <p className={styles.small}>No categories yet. Add the first one; products are filed under them.</p>}
        <div className={styles.chips}>
          {list.map((c) => {
            const n = countOf(c.id);
            return chip(
              c.id,
              <>
                {capital(c.name)}
                {n !== undefined && <span className={styles.catCount}>{n}</span>}
              </>,
              n === 0,
              { kind: 'existing', id: c.id, name: c.name },
              capital(c.name),
            );
          })}
          {canAdd && chip('new', <><Icon name="Plus" size={14} />New</>, false, { kind: 'new' }, 'New category')}
        </div>
        {list.length > 0 && <p className={styles.small}>A dashed chip has no products in it.</p>}
      </div>
    </Dialog>
  );
}
