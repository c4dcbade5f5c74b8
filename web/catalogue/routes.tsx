import type { ScreenMap } from '../shell/app';
import { CustomersPage } from './customers/CustomersPage';
import { MovementsPage } from './inventory/Movements';
import { ProductList } from './inventory/ProductList';
import { ProductPage } from './inventory/ProductPage';
import { LedgerPage } from './money/LedgerPage';
import { WalletPage } from './money/WalletPage';

export const screens: ScreenMap = {
  '/inventory': ProductList,
  '/inventory/movements': MovementsPage,
  '/inventory/:id': ProductPage,
  '/customers': CustomersPage,
  '/wallet': WalletPage,
  '/ledger': LedgerPage,
};
