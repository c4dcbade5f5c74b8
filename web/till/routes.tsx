import type { ScreenMap } from '../shell/app';
import { CustomerDisplay } from './display/DisplayView';
import { MySales } from './mysales/MySales';
import { OrdersList } from './orders/OrdersList';
import { TillScreen } from './pos/TillScreen';

export const screens: ScreenMap = {
  '/pos': TillScreen,
  '/my-sales': MySales,
  '/orders': OrdersList,
};

// The page root draws this instead of the application in the customer's window.
export const customerDisplay = CustomerDisplay;
