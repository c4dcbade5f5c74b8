import { invokeCommand, type InvokeFn } from './invoke';

export interface RecoveryWrapResult {
  code: string;
  blob: string;
}

export interface BackupCreateArgs {
  dir: string;
  passphrase: string;
  name: string;
  key: string;
  storeName?: string | null;
}

export interface BackupCreateResult {
  path: string;
  bytes: number;
}

export interface BackupInspectResult {
  createdAt: string;
  appVersion: string;
  storeName?: string;
}

export interface BackupListEntry {
  path: string;
  createdAt: string;
  bytes: number;
}

export interface AppInfo {
  version: string;
  buildDate: string;
  platform: string;
  dataDir: string;
}

// One statement the page hands to a native command, parameters bound by position.
export interface StatementText {
  sql: string;
  params?: Array<string | number | null>;
}

// Which store `store_open` opens: named outright, or read from the settings record through JSON
// pointers (RFC 6901), and then only when every `when` pointer holds the value given and no
// `absent` pointer holds anything.
export type StoreOpenTarget =
  | { path: string; secret: string }
  | { from: { path: string; secret: string; when?: Record<string, unknown>; absent?: string[] } };

export type StoreOpenArgs = {
  // The settings file of the store plugin and the key of the record in it.
  settings?: { path: string; key: string };
  // Keychain entries read and answered as they are.
  secrets?: string[];
  // Statements run once the store is open (the page's own set-up), then reads, each answered on its own.
  store?: StoreOpenTarget & { prepare?: string[]; read?: StatementText[] };
};

// Whether backups can be written into a folder; on refusal, why, with the system's own words.
export type FolderCheck =
  | { ok: true }
  | { ok: false; problem: 'missing' | 'not_a_folder' | 'read_only' | 'denied' | 'full' | 'other'; detail: string };

export type StoreOpenRows = Array<Array<Record<string, unknown>> | { error: string }>;

export interface StoreOpenResult {
  path: string;
  secret: string;
  // Tells a later key from this one without telling anything of the key itself.
  keyCheck?: string;
  rows?: StoreOpenRows;
  // Where opening stopped: the keychain failed, held no key, the file would not open with it, or
  // a set-up statement failed (the store is closed again then).
  failed?: 'keychain' | 'no-key' | 'open' | 'prepare';
  error?: string;
  // The file's own bytes show it is no encrypted store, whatever the key.
  damaged?: boolean;
}

// The check of every page of the open store: null when it could not run just now.
export type StoreCheck = { whole: true } | { whole: false; found: string } | null;

export interface StoreOpenAnswer {
  settings?: { value: unknown } | { error: string };
  // Null when no store was asked for or the settings name none to open.
  store: StoreOpenResult | null;
  secrets?: { values: Record<string, string | null> } | { error: string };
}

// One method per native command the front end uses outside the database driver. It adds no
// checks and catches nothing: a failing command rejects with the command's own error value.
export interface NativeBridge {
  hasher: {
    hash(password: string): Promise<string>;
    verify(password: string, hash: string): Promise<boolean>;
  };
  secretGetOrCreate(name: string): Promise<string>;
  secretGet(name: string): Promise<string | null>;
  secretSet(name: string, value: string): Promise<null>;
  secretDelete(name: string): Promise<null>;
  dbOpen(path: string, key: string): Promise<null>;
  storeOpen(args: StoreOpenArgs): Promise<StoreOpenAnswer>;
  dbClose(): Promise<null>;
  dbCheck(): Promise<StoreCheck>;
  dbRenameFile(from: string, to: string): Promise<null>;
  dbDeleteReplaced(name: string): Promise<null>;
  dbFileExists(name: string): Promise<boolean>;
  recoveryWrap(key: string): Promise<RecoveryWrapResult>;
  recoveryUnwrap(code: string, blob: string): Promise<string>;
  backupCreate(args: BackupCreateArgs): Promise<BackupCreateResult>;
  backupInspect(path: string): Promise<BackupInspectResult>;
  backupRestore(path: string, passphrase: string, name: string): Promise<{ key: string }>;
  backupList(dir: string): Promise<BackupListEntry[]>;
  backupDelete(path: string): Promise<null>;
  backupFolderCheck(dir: string): Promise<FolderCheck>;
  appInfo(): Promise<AppInfo>;
  pickFolder(title: string): Promise<string | null>;
  pickFile(title: string, extensions: string[]): Promise<string | null>;
  saveFileText(suggestedName: string, contents: string, extension?: string): Promise<string | null>;
  closeGuardSet(enabled: boolean): Promise<null>;
  appExit(): Promise<null>;
}

export function createNativeBridge(invoke: InvokeFn = invokeCommand): NativeBridge {
  // The answers are handed back as the command gave them; the casts only name their shape.
  const call = <T>(name: string, args?: Record<string, unknown>) => invoke(name, args) as Promise<T>;
  return {
    hasher: {
      hash: (password) => call('hash_password', { password }),
      verify: (password, hash) => call('verify_password', { password, hash }),
    },
    secretGetOrCreate: (name) => call('secret_get_or_create', { name }),
    secretGet: (name) => call('secret_get', { name }),
    secretSet: (name, value) => call('secret_set', { name, value }),
    secretDelete: (name) => call('secret_delete', { name }),
    dbOpen: (path, key) => call('db_open', { path, key }),
    storeOpen: (args) => call('store_open', args as unknown as Record<string, unknown>),
    dbClose: () => call('db_close'),
    dbCheck: () => call('db_check'),
    dbRenameFile: (from, to) => call('db_rename_file', { from, to }),
    dbDeleteReplaced: (name) => call('db_delete_replaced', { name }),
    dbFileExists: (name) => call('db_file_exists', { name }),
    recoveryWrap: (key) => call('recovery_wrap', { key }),
    recoveryUnwrap: (code, blob) => call('recovery_unwrap', { code, blob }),
    backupCreate: (args) => call('backup_create', args as unknown as Record<string, unknown>),
    backupInspect: (path) => call('backup_inspect', { path }),
    backupRestore: (path, passphrase, name) => call('backup_restore', { path, passphrase, name }),
    backupList: (dir) => call('backup_list', { dir }),
    backupDelete: (path) => call('backup_delete', { path }),
    backupFolderCheck: (dir) => call('backup_folder_check', { dir }),
    appInfo: () => call('app_info'),
    pickFolder: (title) => call('pick_folder', { title }),
    pickFile: (title, extensions) => call('pick_file', { title, extensions }),
    saveFileText: (suggestedName, contents, extension = 'csv') =>
      call('save_file_text', { suggestedName, contents, extension }),
    closeGuardSet: (enabled) => call('close_guard_set', { enabled }),
    appExit: () => call('app_exit'),
  };
}
