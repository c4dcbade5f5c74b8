// What the store provider gives every screen, and the closed linked computer it reads as when a
// screen is drawn without the provider (a test of one screen, the customer window).
import { createContext, useContext } from 'react';
import type { LocalAccounts, SignInResult } from '../../../data/accounts';
import type { BackupResult, BackupRunner, BackupWarning } from '../../../data/backup';
import { createNativeBridge, DbDriver, type NativeBridge } from '../../../data/native';
import type { Permission, Role } from '../../../data/roles';
import type { InstallRecord, Settings, StoreProfile } from '../../../data/settings';
import type { OpenStore } from '../../../data/store';
import type { LocalDataContext } from '../../../data/engine';

export type AppMode = 'linked' | 'offline' | 'start';

export type ProblemKind = 'key-missing' | 'wrong-key' | 'not-a-store' | 'other';

export interface StoreProblem {
  kind: ProblemKind;
  message: string;
}

export interface SignedInUser {
  id: string;
  name: string;
  username: string;
  role: Role;
  createdAt: string;
}

export interface PendingSignIn {
  username: string;
  password: string;
}

export interface RestoreRequest {
  path: string;
  passphrase: string;
  fresh?: boolean;
  // Runs before anything is closed; a throw stops the restore with nothing changed. Answering
  // `keepReplaced` keeps the replaced store's file and key aside instead of deleting them.
  beforeReplace?: () => Promise<{ keepReplaced?: boolean } | void>;
}

export interface RestoreOutcome {
  // The name in the data folder the replaced store's file was kept under, when it was.
  keptAside: string | null;
}

export interface StoreContextValue {
  loading: boolean;
  mode: AppMode;
  native: NativeBridge;
  settings: { get(): Settings; save(patch: Partial<Settings>): Promise<void> };
  makeDriver: () => DbDriver;
  install: InstallRecord | null;
  needsSetup: boolean;
  store: OpenStore | null;
  problem: StoreProblem | null;
  retryOpen: () => void;
  accounts: LocalAccounts | null;
  user: SignedInUser | null;
  signedIn: boolean;
  authUser: Record<string, unknown> | null;
  authBusiness: Record<string, unknown> | null;
  signIn: (userId: string, password: string) => Promise<SignInResult>;
  signOut: () => void;
  locked: boolean;
  lockNow: () => void;
  unlock: (password: string) => Promise<SignInResult>;
  lockMinutes: number;
  setLockMinutes: (minutes: number) => Promise<void>;
  can: (permission: Permission | string) => boolean;
  cloudChosen: boolean;
  chooseCloud: () => void;
  backToStart: () => void;
  startOffline: () => Promise<void>;
  setupFinished: (install: InstallRecord, pendingSignIn?: PendingSignIn | null) => void;
  reloadInstall: () => void;
  confirmLinkedMode: () => Promise<void>;
  backup: BackupRunner | null;
  backupWarn: BackupWarning | null;
  runBackup: (reason: string, password?: string | null, folder?: string | null) => Promise<BackupResult>;
  restore: (request: RestoreRequest) => Promise<RestoreOutcome>;
  unlockWithRecoveryCode: (code: string) => Promise<void>;
  resetOwnerWithRecoveryCode: (code: string, newPassword: string) => Promise<void>;
  startRecoveryReissue: (password: string) => Promise<{ code: string; blob: string }>;
  finishRecoveryReissue: (blob: string) => Promise<void>;
  recoveryCheckDue: boolean;
  checkRecoveryCode: (code: string) => Promise<boolean>;
  recoveryCheckLater: () => Promise<void>;
  linkBusy: boolean;
  setLinkBusy: (busy: boolean) => void;
  // Turns this store into a linked one. `takeOver` (taking over the wizard's cloud sign-in) runs once
  // the cloud is reachable and before the window turns linked, so the window goes straight to the
  // linked store instead of passing the cloud sign-in.
  completeLink: (businessId: string, takeOver?: () => Promise<void>) => Promise<void>;
  // A link that just finished keeps the link page, with its closing words, until the owner leaves it.
  linkFinished: boolean;
  leaveFinishedLink: () => void;
  updateProfile: (profile: StoreProfile) => Promise<void>;
  // What the sync context reads in offline mode: the open store's engine, ready once it is open.
  offlineValue: LocalDataContext | null;
}

const NOT_OPEN = 'The store is not open.';
const noop = () => undefined;
const asyncNoop = async () => undefined;

export function closedStoreValue(native: NativeBridge, makeDriver: () => DbDriver): StoreContextValue {
  return {
    loading: false,
    mode: 'linked',
    native,
    settings: { get: () => ({}), save: asyncNoop },
    makeDriver,
    install: null,
    needsSetup: false,
    store: null,
    problem: null,
    retryOpen: noop,
    accounts: null,
    user: null,
    signedIn: false,
    authUser: null,
    authBusiness: null,
    signIn: async () => ({ ok: false, reason: 'unknown', message: 'The store is not open yet.' }),
    signOut: noop,
    locked: false,
    lockNow: noop,
    unlock: async () => ({ ok: false, reason: 'unknown', message: 'Sign in again.' }),
    lockMinutes: 15,
    setLockMinutes: asyncNoop,
    can: () => true,
    cloudChosen: false,
    chooseCloud: noop,
    backToStart: noop,
    startOffline: asyncNoop,
    setupFinished: noop,
    reloadInstall: noop,
    confirmLinkedMode: asyncNoop,
    backup: null,
    backupWarn: null,
    runBackup: async () => ({ ok: false, error: NOT_OPEN }) as BackupResult,
    restore: async () => ({ keptAside: null }),
    unlockWithRecoveryCode: asyncNoop,
    resetOwnerWithRecoveryCode: asyncNoop,
    startRecoveryReissue: async () => {
      throw new Error(NOT_OPEN);
    },
    finishRecoveryReissue: asyncNoop,
    recoveryCheckDue: false,
    checkRecoveryCode: async () => false,
    recoveryCheckLater: asyncNoop,
    linkBusy: false,
    setLinkBusy: noop,
    completeLink: asyncNoop,
    linkFinished: false,
    leaveFinishedLink: noop,
    updateProfile: asyncNoop,
    offlineValue: null,
  };
}

export const StoreContext = createContext<StoreContextValue | null>(null);

let fallback: StoreContextValue | null = null;

export function useStore(): StoreContextValue {
  const value = useContext(StoreContext);
  if (value) return value;
  fallback ??= closedStoreValue(createNativeBridge(), () => new DbDriver());
  return fallback;
}
