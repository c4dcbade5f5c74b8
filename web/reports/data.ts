// Where the money screens read from: the open store's engine for the reports and shifts, and the
// local sales service for lists.
import { cloud, StoreNotReadyError } from '../data/cloud';
import type { CatalogueService } from '../data/catalogue';
import { useStore } from '../shell/app';

export const NO_LOCAL_SALES = 'The Sales screen reads the sales kept on this computer, which are not available here.';

export function useEngine() {
  return useStore().store?.engine ?? null;
}

export function salesService(): CatalogueService['sales'] {
  const service = cloud.localService() as unknown as CatalogueService | null;
  // The service is registered just after sign-in, a moment after the first screen asks.
  if (!service || !service.sales) throw new StoreNotReadyError(NO_LOCAL_SALES);
  return service.sales;
}

export function localService(): CatalogueService | null {
  return (cloud.localService() as unknown as CatalogueService | null) ?? null;
}
