import { lazyScreen, type ScreenMap } from '../shell/app';

export const screens: ScreenMap = {
  '/inventory': lazyScreen(() =>
    Promise.all([import('./inventory/ProductList'), import('./inventory/ImportDialog')]).then(
      ([{ ProductList }, { ImportDialog }]) =>
        function InventoryList() {
          return <ProductList importDialog={(open, close) => <ImportDialog open={open} onClose={close} />} />;
        },
    ),
  ),
  '/inventory/movements': lazyScreen(() => import('./inventory/Movements').then((m) => m.MovementsPage)),
  '/inventory/:id': lazyScreen(() => import('./inventory/ProductPage').then((m) => m.ProductPage)),
  '/customers': lazyScreen(() => import('./customers/CustomersPage').then((m) => m.CustomersPage)),
  '/orders/new': lazyScreen(() => import('./orders/NewOrderPage').then((m) => m.NewOrderPage)),
  '/orders/:id': lazyScreen(() => import('./orders/OrderPage').then((m) => m.OrderPage)),
  '/custom-orders': lazyScreen(() => import('./custom-orders/CustomOrdersPage').then((m) => m.CustomOrdersPage)),
  '/wallet': lazyScreen(() => import('./money/WalletPage').then((m) => m.WalletPage)),
  '/ledger': lazyScreen(() => import('./money/LedgerPage').then((m) => m.LedgerPage)),
};
