import type { ScreenMap } from '../shell/app';
import { CustomersPage } from './customers/CustomersPage';
import { ImportDialog } from './inventory/ImportDialog';
import { MovementsPage } from './inventory/Movements';
import { ProductList } from './inventory/ProductList';
import { ProductPage } from './inventory/ProductPage';

function InventoryList() {
  return <ProductList importDialog={(open, close) => <ImportDialog open={open} onClose={close} />} />;
}

export const screens: ScreenMap = {
  '/inventory': InventoryList,
  '/inventory/movements': MovementsPage,
  '/inventory/:id': ProductPage,
  '/customers': CustomersPage,
};
