import type { ScreenMap } from '../shell/app';
import { CustomOrdersPage } from './custom-orders/CustomOrdersPage';
import { CustomersPage } from './customers/CustomersPage';
import { ImportDialog } from './inventory/ImportDialog';
import { MovementsPage } from './inventory/Movements';
import { ProductList } from './inventory/ProductList';
import { ProductPage } from './inventory/ProductPage';
import { LedgerPage } from './money/LedgerPage';
import { WalletPage } from './money/WalletPage';
import { NewOrderPage } from './orders/NewOrderPage';
import { OrderPage } from './orders/OrderPage';

function InventoryList() {
  return <ProductList importDialog={(open, close) => <ImportDialog open={open} onClose={close} />} />;
}

export const screens: ScreenMap = {
  '/inventory': InventoryList,
  '/inventory/movements': MovementsPage,
  '/inventory/:id': ProductPage,
  '/customers': CustomersPage,
  '/orders/new': NewOrderPage,
  '/orders/:id': OrderPage,
  '/custom-orders': CustomOrdersPage,
  '/wallet': WalletPage,
  '/ledger': LedgerPage,
};
