import { lazyScreen, type ScreenMap } from '../shell/app';
import { LockPage } from '../shell/app/lock';

export const screens: ScreenMap = {
  '/settings/lock': LockPage,
  '/sync': lazyScreen(() => import('./sync/SyncPage').then((m) => m.SyncPage)),
  '/settings/taxes': lazyScreen(() => import('./taxes/TaxesPage').then((m) => m.TaxesPage)),
  '/settings/account': lazyScreen(() => import('./pages/AccountPage').then((m) => m.AccountPage)),
  '/settings/security': {
    offline: lazyScreen(() => import('./pages/SecurityPage').then((m) => m.OfflineSecurityPage)),
    linked: lazyScreen(() => import('./pages/SecurityPage').then((m) => m.LinkedSecurityPage)),
  },
  '/settings/shifts': lazyScreen(() => import('./pages/ShiftsPage').then((m) => m.ShiftsPage)),
  '/settings/history': lazyScreen(() => import('./pages/HistoryPage').then((m) => m.HistoryPage)),
  '/settings/till': lazyScreen(() => import('./pages/TillPage').then((m) => m.TillPage)),
  '/settings/receipt': lazyScreen(() => import('./pages/ReceiptPage').then((m) => m.ReceiptPage)),
  '/settings/link': lazyScreen(() => import('./link/LinkPage').then((m) => m.LinkPage)),
  '/settings/business': { linked: lazyScreen(() => import('./business/BusinessPage').then((m) => m.BusinessPage)) },
  '/settings/money': lazyScreen(() => import('./business/MoneyPage').then((m) => m.MoneyPage)),
  '/settings/team': lazyScreen(() => import('./business/TeamPage').then((m) => m.TeamPage)),
  '/settings/roles': lazyScreen(() => import('./business/RolesPage').then((m) => m.RolesPage)),
  '/settings/locations': lazyScreen(() => import('./business/LocationsPage').then((m) => m.LocationsPage)),
};
