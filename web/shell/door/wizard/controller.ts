// The set-up wizard without its screens: which step shows, what each step saves, and the finish.
// Every answer is saved as it is given (the data core writes it into the install record), so a
// restart resumes at the first unanswered step.
import {
  beginSetup,
  confirmRecoveryCode,
  currentStep,
  finishSetup,
  goBackTo,
  makeRecoveryCode,
  saveBackupChoice,
  saveOwner,
  saveProfile,
  type OwnerInput,
  type ProfileInput,
  type StoreEnv,
  type WizardStep,
} from '../../../data/store';
import type { BackupResult } from '../../../data/backup';
import type { InstallRecord, WizardState } from '../../../data/settings';

export interface SignInLater {
  username: string;
  password: string;
}

export interface WizardDeps {
  env: StoreEnv;
  // A first backup through the store's backup runner; its outcome never stops the set-up.
  backup: (reason: string) => Promise<BackupResult>;
  // Hands the finished store to whoever opens it and signs the owner in.
  finished: (install: InstallRecord, signIn: SignInLater | null) => Promise<void>;
}

export const STEP_LABELS: Partial<Record<WizardStep, string>> = {
  profile: 'Step 1 of 4',
  owner: 'Step 2 of 4',
  recovery: 'Step 3 of 4',
  backup: 'Step 4 of 4',
};

export const BACK_TO: Partial<Record<WizardStep, WizardStep>> = {
  owner: 'profile',
  recovery: 'owner',
  backup: 'recovery',
};

export class Wizard {
  state: WizardState | null = null;
  code: string | null = null;
  // Only in memory, and only until the finish signs the owner in.
  private signIn: SignInLater | null = null;
  // What was typed before, so going back refills the forms (never the password).
  typedProfile: ProfileInput | null = null;
  typedOwner: Omit<OwnerInput, 'password' | 'confirm'> | null = null;

  // A screen drawn twice in a row (or a double click) must not make two store ids or two codes,
  // or the code shown would not be the one saved.
  private opening: Promise<WizardStep> | null = null;
  private making: Promise<string> | null = null;

  constructor(private readonly deps: WizardDeps) {}

  get step(): WizardStep | null {
    return this.state ? currentStep(this.state) : null;
  }

  open(): Promise<WizardStep> {
    this.opening ??= this.openOnce().finally(() => {
      this.opening = null;
    });
    return this.opening;
  }

  private async openOnce(): Promise<WizardStep> {
    this.state = await beginSetup(this.deps.env);
    if (this.state.profile) this.typedProfile = { ...this.state.profile };
    if (this.state.owner) this.typedOwner = { name: this.state.owner.name, username: this.state.owner.username };
    return currentStep(this.state);
  }

  private need(): WizardState {
    if (!this.state) throw new Error('The set-up has not started yet.');
    return this.state;
  }

  async saveProfile(input: ProfileInput): Promise<void> {
    this.typedProfile = { ...input };
    this.state = await saveProfile(this.deps.env, this.need(), input);
  }

  async saveOwner(input: OwnerInput): Promise<void> {
    this.typedOwner = { name: input.name, username: input.username };
    this.state = await saveOwner(this.deps.env, this.need(), input);
    this.signIn = { username: (input.username ?? '').trim(), password: input.password ?? '' };
  }

  // A code that was never confirmed is never shown again: a fresh one replaces it.
  makeCode(): Promise<string> {
    this.making ??= makeRecoveryCode(this.deps.env, this.need())
      .then(({ state, code }) => {
        this.state = state;
        this.code = code;
        return code;
      })
      .finally(() => {
        this.making = null;
      });
    return this.making;
  }

  async confirmCode(): Promise<void> {
    this.state = await confirmRecoveryCode(this.deps.env, this.need());
    this.code = null;
  }

  async saveBackup(folder: string | null, password: string, confirm: string): Promise<void> {
    this.state = await saveBackupChoice(this.deps.env, this.need(), { folder, password, confirm });
  }

  async skipBackup(): Promise<void> {
    this.state = await saveBackupChoice(this.deps.env, this.need(), { skip: true });
  }

  async back(): Promise<WizardStep> {
    const step = this.step;
    const to = step ? BACK_TO[step] : undefined;
    if (!to) return step ?? 'profile';
    this.code = null;
    this.state = await goBackTo(this.deps.env, this.need(), to);
    return currentStep(this.state);
  }

  async finish(): Promise<void> {
    const state = this.need();
    const { install } = await finishSetup(this.deps.env, state);
    if (state.backup && 'folder' in state.backup) {
      try {
        await this.deps.backup('manual');
      } catch {
        // the dashboard reminds the owner; the store itself is made
      }
    }
    await this.deps.env.bridge.dbClose();
    const signIn = this.signIn;
    this.signIn = null;
    // The first backup noted itself in the saved record; the one made before it would have the
    // dashboard say no backup was ever made.
    const latest = this.deps.env.settings.get().install;
    await this.deps.finished(latest && latest.storeId === install.storeId ? latest : install, signIn);
  }
}
