import type { ScreenMap } from '../shell/app';
import { EndOfDayPage } from './EndOfDayPage';
import { ReportsPage } from './ReportsPage';
import { ShiftPage, ShiftsListPage } from './ShiftsPages';

export const screens: ScreenMap = {
  '/reports': ReportsPage,
  '/reports/end-of-day': EndOfDayPage,
  '/shifts': ShiftsListPage,
  '/shifts/:id': ShiftPage,
};
