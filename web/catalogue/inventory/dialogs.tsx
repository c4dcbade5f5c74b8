// The product dialogs: new and edit (hosts of the product form) and the categories dialog.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { inventoryApi } from '../../data/cloud';
import {
  createPayload,
  emptyProductForm,
  formFromProduct,
  updatePayload,
  variantsFromProduct,
  type ProductFormValues,
} from '../../data/products';
import { Button, Dialog, IconButton, TextField, useToast, type PhotoUploader } from '../../shell/ui';
import { capital, errorText, num, str, useCategories, useInventoryEnv, type Product } from './common';
import styles from './inventory.module.css';
import { ProductForm, type Variants } from './ProductForm';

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
  return (
    <Dialog open={open} onClose={onClose} title="New product" description="Name, category, price and stock are needed. The rest can wait." width={620}>
      <ProductForm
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
  return (
    <Dialog open={open} onClose={onClose} title="Edit product" description={str(product.name)} width={620}>
      <ProductForm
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
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [renaming, setRenaming] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [added, setAdded] = useState('');
  const [error, setError] = useState('');
  const clash = (name: string, except?: string) =>
    list.some((c) => c.id !== except && c.name.trim().toLowerCase() === name.trim().toLowerCase());

  if (open && list.length && Object.keys(counts).length === 0) {
    void Promise.all(
      list.map(async (c) => [c.id, num(((await inventoryApi.list({ category_id: c.id, page_size: 1, page_number: 1 })) as Product).total_items)] as const),
    ).then((pairs) => setCounts(Object.fromEntries(pairs)));
  }
  const refresh = async () => {
    setCounts({});
    await client.invalidateQueries({ queryKey: ['inventory'] });
  };
  const rename = async (id: string) => {
    const name = text.trim();
    if (clash(name, id)) return setError(`There is already a category called ${name}.`);
    try {
      const done = (await inventoryApi.updateCategory(id, { name })) as Product;
      toast.success(`Renamed to ${str(done.name) || name}`);
      setRenaming(null);
      setError('');
      await refresh();
    } catch (e) {
      setError(errorText(e, 'Could not rename the category.'));
    }
  };
  const remove = async (id: string, name: string) => {
    try {
      await inventoryApi.deleteCategory(id);
      toast.success(`${capital(name)} deleted`);
      setError('');
      await refresh();
    } catch (e) {
      setError(errorText(e, 'Could not delete the category.'));
    }
  };
  const add = async () => {
    const name = added.trim();
    if (!name) return;
    if (clash(name)) return setError(`There is already a category called ${name}.`);
    try {
      const made = (await inventoryApi.createCategory({ name })) as Product;
      toast.success(`${str(made.name) || name} added`);
      setAdded('');
      setError('');
      await refresh();
    } catch (e) {
      setError(errorText(e, 'Could not add the category.'));
    }
  };
  return (
    <Dialog open={open} onClose={onClose} title="Categories" footer={<Button onClick={onClose}>Done</Button>}>
      <div>
        {list.map((c) => (
          <div key={c.id} className={styles.catRow}>
            {renaming === c.id ? (
              <>
                <TextField aria-label={`New name for ${c.name}`} autoFocus value={text} onChange={(e) => setText(e.target.value)}
                  onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void rename(c.id); } }} />
                <Button size="s" onClick={() => void rename(c.id)}>Save</Button>
              </>
            ) : (
              <>
                <span>
                  {capital(c.name)} <span className={styles.small}>{counts[c.id] ?? ''}</span>
                </span>
                <span style={{ display: 'flex', gap: 'var(--space-1)' }}>
                  {canRename && <IconButton size="s" icon="Pencil" label={`Rename ${c.name}`} onClick={() => { setRenaming(c.id); setText(capital(c.name)); }} />}
                  {canDelete && <IconButton size="s" icon="X" label={`Delete ${c.name}`} onClick={() => void remove(c.id, c.name)} />}
                </span>
              </>
            )}
          </div>
        ))}
      </div>
      {canAdd && (
        <div className={styles.row} style={{ marginTop: 'var(--space-3)' }}>
          <TextField aria-label="New category" placeholder="New category" value={added} onChange={(e) => setAdded(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void add(); } }} />
          <Button size="s" style={{ flex: 'none' }} disabled={!added.trim()} onClick={() => void add()}>Add</Button>
        </div>
      )}
      {error && <div className={styles.error} role="alert" style={{ marginTop: 'var(--space-2)' }}>{error}</div>}
    </Dialog>
  );
}
