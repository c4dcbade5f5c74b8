// A page of every kit piece, for looking at them in a browser and for the kit's browser checks.
// Not part of the product build.
import '@fontsource/dm-mono/500.css';
import '@fontsource/manrope/400.css';
import '@fontsource/manrope/500.css';
import '@fontsource/manrope/600.css';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router-dom';
import {
  showToast,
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
  DataTable,
  FilterMenu,
  FiltersMenu,
  ViewMenu,
  ColumnsMenu,
  Menu,
  PeriodPicker,
  SidePanel,
  MenuTriggerButton,
  MenuItem,
  MenuSeparator,
  MenuLabel,
  SettingsPage,
  SettingsSection,
  SettingRow,
  SettingsList,
  ListRow,
  DetailGrid,
  DangerZone,
  SkeletonRows,
  SaveBar,
  PhotoDropZone,
  LogoField,
  KeyCap,
  HintBar,
  ShortcutsDialog,
  CrashScreen,
  BusinessLogo,
  StatusBadge as Badge,
  StepScreen,
  StepTitle,
  StepLead,
  StepForm,
  StepButton,
  StepFooter,
  ChoiceCard,
  LoadingScreen,
  ScrollArea,
  Popover,
  Calendar,
  TabBar,
  LoadingFigures,
  ProgressBar,
  StatusNote,
  type DateRange,
  type Column,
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

function Period() {
  const [range, setRange] = useState<DateRange | undefined>({ from: new Date(2026, 10, 3), to: new Date(2026, 10, 9) });
  return (
    <Popover trigger={<Button variant="secondary" icon="Calendar">Choose dates</Button>} aria-label="Choose dates">
      <Calendar mode="range" numberOfMonths={2} defaultMonth={new Date(2026, 10, 1)} selected={range} onSelect={setRange} disabled={{ after: new Date(2026, 10, 25) }} />
    </Popover>
  );
}

function Panel() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button variant="secondary" onClick={() => setOpen(true)}>Open panel</Button>
      <SidePanel open={open} onClose={() => setOpen(false)} title="Sale S-1040">
        <Menu align="start" trigger={<MenuTriggerButton label="More about this sale" />}>
          <MenuItem icon="Printer" onSelect={() => {}}>Print receipt</MenuItem>
        </Menu>
      </SidePanel>
    </>
  );
}

// At the left edge of a page that clips what leaves it, as the money screens put their pickers.
function Picker() {
  const [value, setValue] = useState('week');
  return (
    <div style={{ overflow: 'hidden' }}>
      <PeriodPicker
        label={value === 'custom' ? 'Custom range' : 'This week'}
        presets={[{ key: 'today', label: 'Today' }, { key: 'week', label: 'This week' }]}
        value={value}
        onPreset={setValue}
        onCustom={() => setValue('custom')}
      />
    </div>
  );
}

function Dialogs() {
  const [open, setOpen] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <CardSection title="Dialogs">
      <div style={{ display: 'flex', gap: 12 }}>
        <Picker />
        <Button onClick={() => setOpen(true)}>Open dialog</Button>
        <Period />
        <Panel />
      </div>
      <Dialog
        open={open}
        onClose={() => setOpen(false)}
        title="Edit product"
        description="Changes show on the till at once."
        footerStart={
          <Menu align="start" trigger={<MenuTriggerButton label="More about this product" />}>
            <MenuItem icon="Copy" onSelect={() => {}}>Make a copy</MenuItem>
            <MenuItem icon="Trash2" destructive onSelect={() => {}}>Delete product</MenuItem>
          </Menu>
        }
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

interface Row {
  id: string;
  when: string;
  who: string;
  total: number;
  status: string;
}

const sample: Row[] = Array.from({ length: 10 }, (_, i) => ({
  id: `S-10${40 + i}`,
  when: new Date(Date.UTC(2026, 10, 25, 9 + i, 5 * i)).toISOString(),
  who: ['Ada Obi', 'Tunde Bello', 'Ngozi Eze'][i % 3],
  total: 1250 * (i + 1) + (i % 2 ? 50.5 : 0),
  status: ['completed', 'partly_returned', 'returned', 'pending'][i % 4],
}));

function Table() {
  const [status, setStatus] = useState('');
  const [view, setView] = useState('all');
  const [cols, setCols] = useState<string[]>(['who']);
  const [page, setPage] = useState(1);
  const [sel, setSel] = useState<string | null>('S-1042');
  const [payment, setPayment] = useState('');
  const [cashier, setCashier] = useState('ada');
  const columns: Column<Row>[] = [
    { key: 'id', header: 'Sale', width: '8rem', sortable: true, render: (r) => r.id },
    { key: 'when', header: 'Time', width: '12rem', sortable: true, render: (r) => formatDateTime(r.when) },
    ...(cols.includes('who') ? [{ key: 'who', header: 'Cashier', render: (r: Row) => r.who }] : []),
    { key: 'status', header: 'Status', width: '10rem', render: (r) => <Badge status={r.status} /> },
    { key: 'total', header: 'Total', width: '9rem', align: 'right', sortable: true, render: (r) => formatMoney(r.total) },
  ];
  return (
    <div style={{ display: 'grid', gap: 16 }}>
      <h1 style={{ fontSize: 28 }}>Sales</h1>
      <TabBar label="Sales lists" tabs={[{ id: 'all', label: 'All sales' }, { id: 'returns', label: 'Returns', mark: 4 }, { id: 'held', label: 'Held' }]} value={view === 'all' ? 'all' : 'returns'} onChange={(id) => setView(id === 'all' ? 'all' : 'mine')} />
      <DataTable
        columns={columns}
        data={sample}
        rowKey={(r) => r.id}
        onRowClick={(r) => setSel(r.id)}
        selectedKey={sel}
        sort={{ key: 'when', dir: 'desc' }}
        onSort={() => {}}
        page={page}
        total={137}
        onPageChange={setPage}
        noun="sales"
        search={<SearchField aria-label="Search sales" placeholder="Search by sale number or customer" />}
        tools={
          <>
            <FilterMenu label="Status" anyLabel="Any status" anyCount={137} value={status} onChange={setStatus} options={[{ value: 'completed', label: 'Completed', count: 120 }, { value: 'returned', label: 'Returned', count: 17 }]} />
            <ViewMenu value={view} onChange={setView} options={[{ value: 'all', label: 'All sales' }, { value: 'mine', label: 'My sales' }]} />
            <FiltersMenu filters={[{ label: 'Payment', anyLabel: 'Any payment', value: payment, options: [{ value: 'cash', label: 'Cash' }], onChange: setPayment }, { label: 'Cashier', anyLabel: 'Anyone', value: cashier, options: [{ value: 'ada', label: 'Ada Obi' }], onChange: setCashier }]} />
            <ColumnsMenu options={[{ value: 'who', label: 'Cashier' }, { value: 'customer', label: 'Customer' }]} shown={cols} onToggle={(v) => setCols((c) => (c.includes(v) ? c.filter((x) => x !== v) : [...c, v]))} />
          </>
        }
        actions={
          <Menu trigger={<MenuTriggerButton label="More actions" outlined />}>
            <MenuLabel>This list</MenuLabel>
            <MenuItem icon="Download" onSelect={() => {}}>Download CSV</MenuItem>
            <MenuItem icon="Printer" hint="Ctrl+P" onSelect={() => {}}>Print</MenuItem>
            <MenuSeparator />
            <MenuItem icon="Trash2" destructive onSelect={() => {}}>Delete all</MenuItem>
          </Menu>
        }
      />
      <DataTable columns={columns} data={[]} rowKey={(r) => r.id} loading />
    </div>
  );
}

function SettingsDemo() {
  const [on, setOn] = useState(true);
  const [logo, setLogo] = useState('');
  const [photo, setPhoto] = useState('');
  return (
    <div style={{ display: 'flex', gap: 48 }}>
      <SettingsPage>
        <SettingsSection title="Printing" hint="How receipts come out of the printer.">
          <SettingRow title="Print after every sale" hint="The receipt prints by itself when a sale is complete.">
            <Switch checked={on} onCheckedChange={setOn} label="Print after every sale" />
          </SettingRow>
          <SettingRow title="Paper" hint="The width of the roll in your printer.">
            <SelectField size="compact" options={[{ value: '80', label: '80 mm' }, { value: '58', label: '58 mm' }]} defaultValue="80" />
          </SettingRow>
          <SettingRow title="Your logo" hint="Shown at the top of every receipt.">
            <LogoField value={logo} name="Main Town Store" onChange={setLogo} local />
          </SettingRow>
        </SettingsSection>
        <SettingsSection title="Staff">
          <SettingsList>
            <ListRow title="Ada Obi" meta="Cashier · ada" state="Can sign in" onClick={() => {}} />
            <ListRow title="Tunde Bello" meta="Manager · tunde" state="Turned off" />
          </SettingsList>
        </SettingsSection>
        <SettingsSection title="Details">
          <DetailGrid items={[{ term: 'Store', value: 'Main Town Store' }, { term: 'Phone', value: '0803 123 4567' }, { term: 'Since', value: 'Nov 25, 2026' }, { term: 'Currency', value: 'Naira (₦)' }]} />
        </SettingsSection>
        <SettingsSection title="Loading">
          <SkeletonRows state />
        </SettingsSection>
        <PhotoDropZone label="Product photo" value={photo} onChange={setPhoto} />
        <DangerZone title="Turn off this business" text="Nobody can sign in or sell until the owner turns it back on." action={<Button tone="destructive" size="s">Turn off</Button>} />
      </SettingsPage>
      <SaveBar show onSave={() => {}} onDiscard={() => {}} />
    </div>
  );
}

function KeysDemo() {
  const [open, setOpen] = useState(true);
  return (
    <div style={{ display: 'grid', gap: 24 }}>
      <div style={{ display: 'flex', gap: 12 }}>
        <Button>Complete sale<KeyCap>Enter</KeyCap></Button>
        <Button variant="secondary">Hold<KeyCap>H</KeyCap></Button>
        <Button variant="secondary">Cash<KeyCap modifier="alt">C</KeyCap></Button>
        <BusinessLogo />
        <BusinessLogo src="/nope.png" size={28} />
      </div>
      <HintBar alt="Press C, T or K to choose how they pay" />
      <ShortcutsDialog open={open} onClose={() => setOpen(false)} />
    </div>
  );
}

function StepDemo() {
  return (
    <StepScreen view="start" onBack={() => {}} stepLabel="Step 2 of 4">
      <StepTitle>Name your store</StepTitle>
      <StepLead>It shows on receipts and at the top of every screen.</StepLead>
      <StepForm style={{ marginTop: 28 }}>
        <Field label="Store name"><TextField size="step" defaultValue="Main Town Store" /></Field>
        <ChoiceCard icon="Store" title="Open a new store" body="Start selling on this computer today." />
        <StepButton size="l" full>Continue</StepButton>
      </StepForm>
      <StepFooter start="Already use Vorna?" end={<Button variant="link">Sign in</Button>} />
    </StepScreen>
  );
}

function Gallery() {
  const view = window.location.hash.replace('#/', '');
  if (view === 'crash') return <CrashScreen repeat={false} details={'TypeError: boom\nScreen: /inventory\nTime: 2026-11-25T13:05:00.000Z\n\n    at Foo (x.js:1:2)'} onDashboard={false} onReload={() => {}} onLeave={() => {}} />;
  if (view === 'crash2') return <CrashScreen repeat details="TypeError: boom" onDashboard onReload={() => {}} onLeave={() => {}} support={<Notice tone="info">support@vorna.test · 0803 123 4567</Notice>} />;
  if (view === 'step') return <StepDemo />;
  if (view === 'loading') return <LoadingScreen label="Opening your store…" />;
  if (view === 'figures')
    return (
      <div style={{ padding: 32, display: 'grid', gap: 20, maxWidth: 1100, margin: '0 auto' }}>
        <ProgressBar percent={42} label="Downloading" />
        <ProgressBar label="Working" />
        <StatusNote tone="warn">The drawer count is ₦500 short.</StatusNote>
        <LoadingFigures />
      </div>
    );
  const inner = view === 'table' ? <Table /> : view === 'settings' ? <SettingsDemo /> : view === 'keys' ? <KeysDemo /> : null;
  if (inner) return <div style={{ height: '100%', overflow: 'auto', padding: 32 }}><div style={{ maxWidth: 1100, margin: '0 auto' }}>{inner}</div></div>;
  return <Home />;
}

function Home() {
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
        <CardSection title="Scroll area" flush>
          <ScrollArea maxHeight={160} fade style={{ '--fade-to': 'var(--panel)' } as React.CSSProperties}>
            <ul style={{ listStyle: 'none', padding: '8px 18px' }}>
              {Array.from({ length: 20 }, (_, i) => (
                <li key={i} style={{ padding: '8px 0', borderBottom: '1px solid var(--beige-300)' }}>Product {i + 1}</li>
              ))}
            </ul>
          </ScrollArea>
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

// The flows raise toasts from here while a dialog holds the page.
(window as unknown as { kitToast: typeof showToast }).kitToast = showToast;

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
