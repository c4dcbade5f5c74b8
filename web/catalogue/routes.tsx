import { lazyScreen, type ScreenMap } from '../shell/app';

export const screens: ScreenMap = {
  '/inventory': lazyScreen(() => import('./inventory/ProductList').then((m) => m.ProductList)),
  '/inventory/movements': lazyScreen(() => import('./inventory/Movements').then((m) => m.MovementsPage)),
  '/inventory/:id': lazyScreen(() => import('./inventory/ProductPage').then((m) => m.ProductPage)),
  '/customers': lazyScreen(() => import('./customers/CustomersPage').then((m) => m.CustomersPage)),
};
