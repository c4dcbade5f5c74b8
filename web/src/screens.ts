// Every area's screens, joined for the frame. The frame never imports an area; this entry does.
import { joinScreens, type DoorScreens, type ScreenMap } from '../shell/app';
import { doorScreens as door, screens as doorScreens } from '../shell/door/routes';
import { screens as catalogue } from '../catalogue/routes';
import { screens as reports } from '../reports/routes';
import { screens as settings } from '../settings/routes';
import { customerDisplay as tillCustomerDisplay, screens as till } from '../till/routes';

export const screens: ScreenMap = joinScreens(doorScreens, till, catalogue, reports, settings);

export const wholeWindowScreens: Partial<DoorScreens> = door;

// The customer's window shows only this.
export const customerDisplay = tillCustomerDisplay;
