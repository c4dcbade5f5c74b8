// The shapes the session, sync and operator providers share with the store provider around them.
import type { LocalAccounts } from '../../../data/accounts';
import type { LocalDataContext, LocalEngine } from '../../../data/engine';
import type { DbDriver } from '../../../data/native';
import type { Role } from '../../../data/roles';
import type { InstallRecord } from '../../../data/settings';

// The cloud "me" record, as far as this program reads it.
export interface CloudUser {
  id: string;
  _id?: string;
  name?: string;
  email?: string;
  is_active?: boolean;
  status?: string;
  has_mfa?: { is_active?: boolean };
  role?: { role_id?: string; permissions?: string[]; name?: string } | string | null;
  role_id?: string;
  permissions?: string[];
  has_business?: boolean;
  created_at?: string;
  [key: string]: unknown;
}

export interface CloudBusiness {
  id: string;
  name?: string;
  email?: string;
  owner_id?: string;
  owner_role_id?: string;
  [key: string]: unknown;
}

export interface BusinessesAnswer {
  total_businesses: number;
  business: CloudBusiness[];
}

export const NO_BUSINESSES: BusinessesAnswer = Object.freeze({ total_businesses: 0, business: [] }) as BusinessesAnswer;

export type StoreMode = 'linked' | 'offline' | 'start';

export interface LocalOperatorUser {
  id: string;
  name: string;
  role: Role;
  username?: string;
  createdAt?: string;
}

// What these providers read from the store provider. The store provider's own value fits it; the
// fields marked optional are only read when present.
export interface StoreLink {
  loading: boolean;
  mode: StoreMode;
  signedIn: boolean;
  user: LocalOperatorUser | null;
  authUser: unknown;
  authBusiness: unknown;
  accounts: LocalAccounts | null;
  can: (permission: string) => boolean;
  signOut: () => unknown;
  confirmLinkedMode: () => unknown;
  offlineValue?: LocalDataContext | null;
  store?: { engine: LocalEngine; driver: DbDriver; identity?: { storeId?: string } } | null;
  problem?: { kind: string; message: string } | null;
  install?: InstallRecord | null;
  locked?: boolean;
  lockNow?: () => unknown;
}

export type LoginOutcome = { twoFactor?: unknown };

export interface SessionTokens {
  access_token: string;
  refresh_token: string;
}

export interface SessionContextValue {
  mode: StoreMode;
  isAuthenticated: boolean;
  isLoading: boolean;
  sessionOffline: boolean;
  needsOnlineSignIn: boolean;
  user: CloudUser | null;
  business: CloudBusiness | null;
  apiBaseUrl: string;
  needsOnboarding: boolean;
  login: (email: string, password: string, code?: string | null) => Promise<LoginOutcome>;
  logout: (options?: { forgotPin?: boolean }) => Promise<void>;
  setBusiness: (business: CloudBusiness) => Promise<void>;
  setApiUrl: (url: string) => Promise<void>;
  refreshUser: () => Promise<void>;
  adoptSession: (tokens: SessionTokens, business: CloudBusiness) => Promise<void>;
  completeBusinessSetup: () => Promise<void>;
  finishOnboarding: () => void;
}
