import type { DoorScreens, ScreenMap } from '../app';
import { CloudSignIn } from './cloud/CloudSignIn';
import { Onboarding } from './cloud/Onboarding';
import { FirstDownload } from './first-download/FirstDownload';
import { HelpPage } from './help/HelpPage';
import { OfflineLock } from './lock/OfflineLock';
import { BackupPage } from './pages/BackupPage';
import { ExportPage } from './pages/ExportPage';
import { StaffPage } from './pages/StaffPage';
import { StoreDetailsPage } from './pages/StoreDetailsPage';
import { ProblemScreen } from './problem/ProblemScreen';
import { SignInScreen } from './signin/SignInScreen';
import { StartScreen } from './start/StartScreen';
import { WizardScreen } from './wizard/WizardScreen';

export const screens: ScreenMap = {
  '/settings/users': StaffPage,
  '/settings/business': { offline: StoreDetailsPage },
  '/settings/backup': BackupPage,
  '/settings/export': ExportPage,
  '/settings/help': HelpPage,
};

export const doorScreens: Partial<DoorScreens> = {
  start: StartScreen,
  setup: WizardScreen,
  problem: ProblemScreen,
  signIn: SignInScreen,
  offlineLock: OfflineLock,
  cloudSignIn: CloudSignIn,
  onboarding: Onboarding,
  firstDownload: FirstDownload,
};
