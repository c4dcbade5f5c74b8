import { lazyScreen, type ScreenMap } from '../shell/app';

export const screens: ScreenMap = {
  '/': lazyScreen(() => import('./DashboardPage').then((m) => m.DashboardPage)),
  '/sales': lazyScreen(() => import('./SalesPages').then((m) => m.SalesListRoute)),
  '/sales/:id': lazyScreen(() => import('./SalesPages').then((m) => m.SalePage)),
  '/reports': lazyScreen(() => import('./ReportsPage').then((m) => m.ReportsPage)),
  '/reports/end-of-day': lazyScreen(() => import('./EndOfDayPage').then((m) => m.EndOfDayRoute)),
  '/shifts': lazyScreen(() => import('./ShiftsPages').then((m) => m.ShiftsListPage)),
  '/shifts/:id': lazyScreen(() => import('./ShiftsPages').then((m) => m.ShiftPage)),
};
