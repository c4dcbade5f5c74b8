import type { ScreenMap } from '../shell/app';
import { LockPage } from '../shell/app/lock';
import { AccountPage } from './pages/AccountPage';
import { HistoryPage } from './pages/HistoryPage';
import { ReceiptPage } from './pages/ReceiptPage';
import { LinkedSecurityPage, OfflineSecurityPage } from './pages/SecurityPage';
import { ShiftsPage } from './pages/ShiftsPage';
import { TillPage } from './pages/TillPage';
import { TaxesPage } from './taxes/TaxesPage';
import { LinkPage } from './link/LinkPage';

import { SyncPage } from './sync/SyncPage';
import { BusinessPage } from './business/BusinessPage';
import { LocationsPage } from './business/LocationsPage';
import { MoneyPage } from './business/MoneyPage';
import { RolesPage } from './business/RolesPage';
import { TeamPage } from './business/TeamPage';

export const screens: ScreenMap = {
  '/settings/lock': LockPage,
  '/sync': SyncPage,
  '/settings/taxes': TaxesPage,
  '/settings/account': AccountPage,
  '/settings/security': { offline: OfflineSecurityPage, linked: LinkedSecurityPage },
  '/settings/shifts': ShiftsPage,
  '/settings/history': HistoryPage,
  '/settings/till': TillPage,
  '/settings/receipt': ReceiptPage,
  '/settings/link': LinkPage,
  '/settings/business': { linked: BusinessPage },
  '/settings/money': MoneyPage,
  '/settings/team': TeamPage,
  '/settings/roles': RolesPage,
  '/settings/locations': LocationsPage,
};
