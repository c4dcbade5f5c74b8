import { lazyScreen, type DoorScreens, type ScreenMap } from '../app';
import { CloudSignIn } from './cloud/CloudSignIn';
import { OfflineLock } from './lock/OfflineLock';
import { ProblemScreen } from './problem/ProblemScreen';
import { SignInScreen } from './signin/SignInScreen';
import { StartScreen } from './start/StartScreen';

export const screens: ScreenMap = {
  '/settings/users': lazyScreen(() => import('./pages/StaffPage').then((m) => m.StaffPage)),
  '/settings/business': { offline: lazyScreen(() => import('./pages/StoreDetailsPage').then((m) => m.StoreDetailsPage)) },
  '/settings/backup': lazyScreen(() => import('./pages/BackupPage').then((m) => m.BackupPage)),
  '/settings/export': lazyScreen(() => import('./pages/ExportPage').then((m) => m.ExportPage)),
  '/settings/help': lazyScreen(() => import('./help/HelpPage').then((m) => m.HelpPage)),
};

// What opens the program (start, sign-in and their neighbours) is drawn at once; the rarer
// whole-window screens load their code on first use.
export const doorScreens: Partial<DoorScreens> = {
  start: StartScreen,
  setup: lazyScreen(() => import('./wizard/WizardScreen').then((m) => m.WizardScreen)),
  problem: ProblemScreen,
  signIn: SignInScreen,
  offlineLock: OfflineLock,
  cloudSignIn: CloudSignIn,
  onboarding: lazyScreen(() => import('./cloud/Onboarding').then((m) => m.Onboarding)),
  firstDownload: lazyScreen<{ onDone?: () => void }>(() => import('./first-download/FirstDownload').then((m) => m.FirstDownload)),
};
