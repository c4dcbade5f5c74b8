// Sales, products and customers as CSV files the shop can open in a spreadsheet.
import { useState } from 'react';
import { exportToFile, type ExportKind } from '../../../data/csv';
import { Button, Field, Notice, TextField } from '../../ui';
import { SettingRow, SettingsSection, toast } from '../blocks';
import { PageLayout, useStore } from '../../app';
import { useSync } from '../../app/linked';
import styles from '../door.module.css';
import { errorText } from '../useNow';
import { defaultExportDays, savedRowsText } from './format';

export function ExportPage() {
  const store = useStore();
  const sync = useSync();
  const [days, setDays] = useState(() => defaultExportDays(Date.now()));
  const [running, setRunning] = useState<ExportKind | null>(null);
  const [error, setError] = useState('');
  const engine = store.store?.engine ?? sync.engine ?? null;

  const run = async (kind: ExportKind) => {
    if (running) return;
    setError('');
    if (!engine) {
      setError('The store is not ready yet.');
      return;
    }
    if (kind === 'sales' && days.from > days.to) {
      setError('The first day must be before the last day.');
      return;
    }
    setRunning(kind);
    try {
      const result = await exportToFile(engine, store.native, kind, kind === 'sales' ? { fromDay: days.from, toDay: days.to } : null);
      if (result.path) toast.success(savedRowsText(result.count, result.path));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(null);
    }
  };

  const label = (kind: ExportKind, text: string) => (running === kind ? 'Exporting...' : text);

  return (
    <PageLayout title="Export data">
      <div className={styles.stack}>
        <SettingsSection title="Sales" hint="Every sale between the two days you pick.">
          <div className={styles.row}>
            <Field label="From">
              <TextField type="date" className={styles.date} value={days.from} onChange={(e) => setDays({ ...days, from: e.target.value })} />
            </Field>
            <Field label="To (included)">
              <TextField type="date" className={styles.date} value={days.to} onChange={(e) => setDays({ ...days, to: e.target.value })} />
            </Field>
            <Button icon="Download" className={styles.alignEnd} onClick={() => void run('sales')} disabled={!!running}>
              {label('sales', 'Export sales')}
            </Button>
          </div>
        </SettingsSection>
        <SettingsSection title="Products and customers">
          <SettingRow title="Products" hint="Name, category, price, stock and more. You can import this file again later.">
            <Button variant="secondary" icon="Download" onClick={() => void run('inventory')} disabled={!!running}>
              {label('inventory', 'Export products')}
            </Button>
          </SettingRow>
          <SettingRow title="Customers" hint="The customers you know, with their details.">
            <Button variant="secondary" icon="Download" onClick={() => void run('customers')} disabled={!!running}>
              {label('customers', 'Export customers')}
            </Button>
          </SettingRow>
        </SettingsSection>
        {error && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
      </div>
    </PageLayout>
  );
}
