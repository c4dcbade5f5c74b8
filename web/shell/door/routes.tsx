import type { DoorScreens, ScreenMap } from '../app';

export const screens: ScreenMap = {};

export const doorScreens: Partial<DoorScreens> = {};
