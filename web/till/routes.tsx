import { lazyScreen, type ScreenMap } from '../shell/app';

export const screens: ScreenMap = {
  '/pos': lazyScreen(() => import('./pos/TillScreen').then((m) => m.TillScreen)),
  '/my-sales': lazyScreen(() => import('./mysales/MySales').then((m) => m.MySales)),
  '/orders': lazyScreen(() => import('./orders/OrdersList').then((m) => m.OrdersList)),
};

// The page root draws this instead of the application in the customer's window.
export const customerDisplay = lazyScreen(() => import('./display/DisplayView').then((m) => m.CustomerDisplay));
