// The store's tax configuration as the screens that show prices read it: the engine's copy once
// the local store is open and ready, else (a linked store not kept on this computer) the cloud's.
// A cloud that cannot be reached reads as no taxes, never as a broken screen.
import { useQuery } from '@tanstack/react-query';
import { taxesApi } from '../../../../data/cloud';
import { normalizeTaxConfig, taxConfig, type TaxConfig } from '../../../../data/tax';
import { useTillEnv } from '../../shift';

export const TAX_CONFIG_KEY = ['tax-config'] as const;

/** The whole query, for a screen that must tell "not read yet" from "no taxes". */
export function useTaxConfigQuery() {
  const env = useTillEnv();
  const local = env.ready && !!env.engine;
  return useQuery({
    queryKey: [...TAX_CONFIG_KEY, local ? 'local' : 'server'],
    queryFn: async (): Promise<TaxConfig | null> => {
      if (local) return taxConfig(env.engine!);
      try {
        const r = await taxesApi.get();
        return r ? normalizeTaxConfig(r) : null;
      } catch {
        return null;
      }
    },
    enabled: env.mode === 'linked' || local,
  });
}

export function useTaxConfig(): TaxConfig | null {
  return useTaxConfigQuery().data ?? null;
}
