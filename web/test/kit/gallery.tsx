// A page of every kit piece, for looking at them in a browser and for the kit's browser checks.
// Not part of the product build.
import '@fontsource/dm-mono/500.css';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router-dom';
import {
  Button,
  CardSection,
  Checkbox,
  Dialog,
  EmptyBlock,
  Field,
  IconButton,
  LoadErrorBlock,
  NewSaleLink,
  Notice,
  NumberField,
  PageActionButton,
  PageActions,
  PasswordField,
  SearchField,
  SelectField,
  StatusBadge,
  Switch,
  TextArea,
  TextField,
  ToastProvider,
  TooltipProvider,
  useToast,
  formatMoney,
  formatDateTime,
  Spinner,
} from '../../shell/ui';

function Buttons() {
  const { toast } = useToast();
  return (
    <CardSection title="Buttons" aside="All sizes and variants">
      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', alignItems: 'center' }}>
        <Button icon="Plus">Add product</Button>
        <Button variant="secondary" icon="Download">Export</Button>
        <Button variant="ghost">Cancel</Button>
        <Button variant="link">Learn more</Button>
        <Button variant="success" icon="Check">Paid</Button>
        <Button tone="destructive">Delete</Button>
        <Button variant="secondary" tone="destructive" icon="Trash2">Remove</Button>
        <Button busy>Saving...</Button>
        <Button disabled>Disabled</Button>
        <Button size="xs" variant="secondary">Change image</Button>
        <Button size="compact" variant="secondary">Add a logo</Button>
        <Button size="l">Large</Button>
        <IconButton icon="Pencil" label="Edit" />
        <IconButton icon="MoreHorizontal" label="More" outlined />
        <Spinner />
      </div>
      <div style={{ display: 'flex', gap: 12, marginTop: 16 }}>
        <Button variant="secondary" onClick={() => toast('Product saved.', 'success')}>Toast success</Button>
        <Button variant="secondary" onClick={() => toast('Could not save the product. Check your connection and try again.', 'error')}>
          Toast error
        </Button>
        <Button variant="secondary" onClick={() => toast('Syncing…', 'loading')}>Toast loading</Button>
        <Button variant="secondary" onClick={() => toast('Heads up: stock counts change at midnight.', 'info')}>Toast info</Button>
      </div>
    </CardSection>
  );
}

function Fields() {
  const [n, setN] = useState('12.5');
  const [on, setOn] = useState(true);
  const [checked, setChecked] = useState(false);
  return (
    <CardSection title="Fields">
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 18 }}>
        <Field label="Product name" hint="As it shows on the receipt.">
          <TextField placeholder="e.g. Rice 5kg" />
        </Field>
        <Field label="Price" error="Enter a price above zero.">
          <NumberField value={n} onValueChange={setN} decimals />
        </Field>
        <Field label="Password">
          <PasswordField defaultValue="secret" />
        </Field>
        <Field label="Category">
          <SelectField options={[{ value: 'a', label: 'Groceries' }, { value: 'b', label: 'Drinks' }]} defaultValue="a" />
        </Field>
        <SearchField aria-label="Search products" placeholder="Search products" />
        <TextField size="compact" placeholder="Compact" />
        <Field label="Note">
          <TextArea placeholder="Anything to remember" />
        </Field>
        <div>
          <Checkbox label="Track stock" hint="Count it down on every sale." checked={checked} onCheckedChange={setChecked} />
          <label style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
            <Switch checked={on} onCheckedChange={setOn} label="Print after every sale" /> Print after every sale
          </label>
        </div>
      </div>
    </CardSection>
  );
}

function Dialogs() {
  const [open, setOpen] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <CardSection title="Dialogs">
      <Button onClick={() => setOpen(true)}>Open dialog</Button>
      <Dialog
        open={open}
        onClose={() => setOpen(false)}
        title="Edit product"
        description="Changes show on the till at once."
        footer={
          <>
            <Button variant="secondary" onClick={() => setOpen(false)}>Cancel</Button>
            <Button onClick={() => setSecond(true)}>Save</Button>
          </>
        }
      >
        <div style={{ display: 'grid', gap: 16 }}>
          <Field label="Name">
            <TextField defaultValue="Rice 5kg" />
          </Field>
          <Field label="Price">
            <TextField defaultValue="7,500" />
          </Field>
        </div>
      </Dialog>
      <Dialog open={second} onClose={() => setSecond(false)} title="Are you sure?" width={400} footer={<Button onClick={() => setSecond(false)}>Yes</Button>}>
        <p>Second dialog.</p>
      </Dialog>
    </CardSection>
  );
}

function Gallery() {
  return (
    <div style={{ height: '100%', overflow: 'auto', padding: 32 }}>
      <div style={{ maxWidth: 1100, margin: '0 auto', display: 'grid', gap: 20 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          <h1 style={{ fontSize: 28 }}>Kit</h1>
          <PageActions>
            <PageActionButton outline icon="Download">Export</PageActionButton>
            <NewSaleLink />
          </PageActions>
        </div>
        <Buttons />
        <Fields />
        <Dialogs />
        <CardSection title="Status and notices" aside={`${formatMoney(1234.5)} · ${formatDateTime('2026-11-25T13:05:00Z')}`}>
          <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', marginBottom: 16 }}>
            {['completed', 'partly_returned', 'cancelled', 'in transit', 'draft', 'unknown'].map((s) => (
              <StatusBadge key={s} status={s} />
            ))}
            <StatusBadge tone="dark">Dark</StatusBadge>
          </div>
          <div style={{ display: 'grid', gap: 8 }}>
            <Notice tone="info" title="Heads up">Prices include VAT.</Notice>
            <Notice tone="ok">Everything is sent.</Notice>
            <Notice tone="warn">The last backup is 9 days old.</Notice>
            <Notice tone="bad">The store could not be opened.</Notice>
          </div>
        </CardSection>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 20 }}>
          <CardSection>
            <EmptyBlock icon="PackageX" title="No products yet" description="Add your first product and it shows on the till at once." action={<Button icon="Plus">Add product</Button>} />
          </CardSection>
          <CardSection>
            <LoadErrorBlock noun="your products" retry={() => new Promise((r) => setTimeout(r, 200))} />
          </CardSection>
        </div>
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <HashRouter>
      <ToastProvider>
        <TooltipProvider>
          <Gallery />
        </TooltipProvider>
      </ToastProvider>
    </HashRouter>
  </StrictMode>,
);
