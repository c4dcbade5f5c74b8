import type { ScreenMap } from '../shell/app';

export const screens: ScreenMap = {};
