// The business's currencies and VAT, each saved as soon as it changes.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { businessApi } from '../../data/cloud';
import { BUSINESS_CURRENCIES, moneyOf, PRICING_CURRENCIES, type MoneySettings } from '../../data/business';
import { PageLayout } from '../../shell/app';
import { LoadErrorBlock, SelectField, SettingRow, SettingsPage, SettingsSection, SkeletonRows, Switch } from '../../shell/ui';
import { done, failed } from './common';

export function MoneyPage() {
  const qc = useQueryClient();
  const query = useQuery({ queryKey: ['business', 'settings'], queryFn: () => businessApi.get() });
  const loaded = useMemo(() => moneyOf(query.data), [query.data]);
  const [money, setMoney] = useState<MoneySettings>(loaded);
  const [saving, setSaving] = useState(false);
  useEffect(() => setMoney(loaded), [loaded]);

  const change = async (patch: Partial<MoneySettings>, success: string) => {
    const next = { ...money, ...patch };
    setMoney(next);
    setSaving(true);
    try {
      await businessApi.update({ ...next });
      await qc.invalidateQueries({ queryKey: ['business'] });
      done(success);
    } catch (e) {
      setMoney(loaded);
      failed(e, "Couldn't save. Try again.");
    } finally {
      setSaving(false);
    }
  };

  return (
    <PageLayout title="Money and tax">
      <SettingsPage>
        {query.isError && !query.data ? (
          <LoadErrorBlock noun="your money settings" retry={() => query.refetch()} />
        ) : query.isPending ? (
          <SkeletonRows rows={3} />
        ) : (
          <SettingsSection>
            <SettingRow title="Your business's currency" hint="The main currency your business works in.">
              <SelectField
                aria-label="Your business's currency"
                value={money.default_currency}
                disabled={saving}
                options={BUSINESS_CURRENCIES.map((c) => ({ value: c.code, label: c.label }))}
                onChange={(e) => void change({ default_currency: e.target.value }, 'Currency saved')}
              />
            </SettingRow>
            <SettingRow title="Prices are set in" hint="The currency you type product prices in.">
              <SelectField
                aria-label="Prices are set in"
                value={money.pricing_currency}
                disabled={saving}
                options={PRICING_CURRENCIES.map((c) => ({ value: c.code, label: c.label }))}
                onChange={(e) => void change({ pricing_currency: e.target.value }, 'Saved')}
              />
            </SettingRow>
            <SettingRow title="Charge VAT on sales" hint="Turn this on if your business is registered for VAT.">
              <Switch
                label="Charge VAT on sales"
                checked={money.collects_vat}
                disabled={saving}
                onCheckedChange={(on) => void change({ collects_vat: on }, on ? 'VAT turned on' : 'VAT turned off')}
              />
            </SettingRow>
          </SettingsSection>
        )}
      </SettingsPage>
    </PageLayout>
  );
}
