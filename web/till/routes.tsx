import type { ScreenMap } from '../shell/app';
import { TillScreen } from './pos/TillScreen';

export const screens: ScreenMap = {
  '/pos': TillScreen,
};
