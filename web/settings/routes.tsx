import type { ScreenMap } from '../shell/app';
import { LockPage } from '../shell/app/lock';

export const screens: ScreenMap = {
  '/settings/lock': LockPage,
};
