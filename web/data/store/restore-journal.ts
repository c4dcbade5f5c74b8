// What a restore has begun, written down before each step that changes a file or a key, so that a
// restore cut short by a crash is put right at the next start: before the new settings are saved
// everything goes back as it was; after, only the tidying up is finished. No copy of a store is
// left in the data folder either way, but one: a store that could not be read to back it up is
// kept aside, as it was, with its key, since nothing else holds what it had.
import type { NativeBridge } from '../native/bridge';
import type { SettingsAccess } from '../settings/types';

export const RESTORE_JOURNAL = 'restoreJournal';

// In order; each is recorded before the work it names starts.
const STEPS = ['unpacking', 'swapping', 'aside', 'placing', 'keying', 'saved'] as const;
export type RestoreStep = (typeof STEPS)[number];

export interface RestoreJournal {
  tag: string;
  // The file the backup is unpacked into.
  tmp: string;
  step: RestoreStep;
  target?: string;
  keyName?: string;
  replacing?: boolean;
  // The keychain entry holding the key that was under `keyName` before, while the restore runs;
  // null when there was none.
  keptKey?: string | null;
  // The store replaced could not be backed up first: its file and key are kept, not deleted.
  keepReplaced?: boolean;
}

type Env = { bridge: NativeBridge; settings: SettingsAccess };

export function readJournal(settings: SettingsAccess): RestoreJournal | null {
  const j = settings.get()[RESTORE_JOURNAL] as RestoreJournal | undefined;
  return j && typeof j === 'object' && typeof j.tag === 'string' && typeof j.tmp === 'string' && STEPS.includes(j.step) ? j : null;
}

export function writeJournal(settings: SettingsAccess, journal: RestoreJournal | null): Promise<void> {
  return settings.save({ [RESTORE_JOURNAL]: journal ?? undefined });
}

export function keptKeyName(keyName: string, tag: string): string {
  return `${keyName}-kept-${tag}`;
}

// Where a replaced store that could not be backed up stays, beside the store that replaced it. Its
// key stays under `keptKeyName` with the same tag.
export function keptAsideName(target: string, tag: string): string {
  return `${target}.unreadable-${tag}`;
}

// Where the replaced store waits while the restore runs. One to be kept goes straight to its kept
// name, which nothing ever deletes; the plain ".replaced" name is cleared by the next restore.
export function asideName(journal: Pick<RestoreJournal, 'keepReplaced' | 'tag'>, target: string): string {
  return journal.keepReplaced ? keptAsideName(target, journal.tag) : `${target}.replaced`;
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // tidying up: whatever is left is tried again at the next start
  }
}

// Removes a database file and its side files, whatever its name. It passes through a name of this
// restore's own on the way: the plain ".replaced" name may hold the store that was set aside.
export async function discardFile(bridge: NativeBridge, name: string, tag: string): Promise<void> {
  if (!(await bridge.dbFileExists(name))) return;
  const gone = `${name}.discard-${tag}.replaced`;
  await quietly(() => bridge.dbDeleteReplaced(gone));
  await bridge.dbRenameFile(name, gone);
  await bridge.dbDeleteReplaced(gone);
}

// Puts back what the restore in `journal` changed. A restored copy already in the target's place
// is kept under `keepFailedAs` when given, else removed. A step that fails throws and leaves the
// journal, so the next start tries again.
export async function undoRestore(env: Env, journal: RestoreJournal, keepFailedAs?: string): Promise<void> {
  const { bridge } = env;
  const reached = (s: RestoreStep) => STEPS.indexOf(journal.step) >= STEPS.indexOf(s);
  const { target, keyName, keptKey } = journal;
  if (target && reached('placing') && (await bridge.dbFileExists(target))) {
    // From here on the target's name holds the restored copy: the old file, if there was one, is
    // set aside and nothing else was ever given the name.
    if (keepFailedAs) await bridge.dbRenameFile(target, keepFailedAs);
    else await discardFile(bridge, target, journal.tag);
  }
  const aside = target ? asideName(journal, target) : null;
  if (target && aside && journal.replacing && reached('aside') && !(await bridge.dbFileExists(target)) && (await bridge.dbFileExists(aside))) {
    await bridge.dbRenameFile(aside, target);
  }
  if (keyName && reached('keying')) {
    if (keptKey) {
      const old = await bridge.secretGet(keptKey);
      if (old) await bridge.secretSet(keyName, old);
    } else {
      await bridge.secretDelete(keyName);
    }
  }
  if (keptKey) await quietly(() => bridge.secretDelete(keptKey));
  await quietly(() => discardFile(bridge, journal.tmp, journal.tag));
  await quietly(() => discardFile(bridge, `${journal.tmp}.restore-tmp`, journal.tag));
  await writeJournal(env.settings, null);
}

// The restore is in (its settings are saved): only the old copy and the kept key are left to go,
// unless the old copy is to be kept. Answers the name it is kept under, if it is.
export async function tidyAfterRestore(env: Env, journal: RestoreJournal): Promise<string | null> {
  const { bridge } = env;
  let keptAs: string | null = null;
  if (journal.replacing && journal.target) {
    const aside = asideName(journal, journal.target);
    if (!journal.keepReplaced) await quietly(() => bridge.dbDeleteReplaced(aside));
    else if (await bridge.dbFileExists(aside).catch(() => false)) keptAs = aside;
  }
  // A kept copy keeps its key: without it the file is only noise.
  if (journal.keptKey && !keptAs) await quietly(() => bridge.secretDelete(journal.keptKey as string));
  await quietly(() => discardFile(bridge, journal.tmp, journal.tag));
  await writeJournal(env.settings, null);
  return keptAs;
}

// At start, before any store is opened: a restore the last run did not finish is undone, or
// finished when its settings were already saved. True when there was one.
export async function settleInterruptedRestore(env: Env): Promise<boolean> {
  const journal = readJournal(env.settings);
  if (!journal) return false;
  if (journal.step === 'saved') await tidyAfterRestore(env, journal);
  else await undoRestore(env, journal);
  return true;
}
