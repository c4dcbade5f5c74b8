import type { ScreenMap } from '../shell/app';
import { DashboardPage } from './DashboardPage';
import { EndOfDayPage } from './EndOfDayPage';
import { ReportsPage } from './ReportsPage';
import { SalePage, SalesListPage } from './SalesPages';
import { ShiftPage, ShiftsListPage } from './ShiftsPages';

export const screens: ScreenMap = {
  '/': DashboardPage,
  '/sales': SalesListPage,
  '/sales/:id': SalePage,
  '/reports': ReportsPage,
  '/reports/end-of-day': EndOfDayPage,
  '/shifts': ShiftsListPage,
  '/shifts/:id': ShiftPage,
};
