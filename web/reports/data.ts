// Where the money screens read from: the open store's engine for the reports and shifts, and the
// local sales service for lists.
import { cloud, StoreNotReadyError } from '../data/cloud';
import type { CatalogueService } from '../data/catalogue';
import { useSync } from '../shell/app/linked';

export const NO_LOCAL_SALES = 'The Sales screen reads the sales kept on this computer, which are not available here.';

// The sync context carries the engine of whichever store is open: the offline store, or a linked
// computer's local copy.
export function useEngine() {
  return useSync().engine ?? null;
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
