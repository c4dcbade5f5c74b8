// The offline set-up: store, owner, recovery code, backup place, then the store is made.
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { suggestUsername } from '../../../data/accounts';
import { checkBackupFolder } from '../../../data/backup';
import { SetupError, type WizardStep } from '../../../data/store';
import { Button, Field, Notice, PasswordField, Spinner, StepScreen, TextField } from '../../ui';
import { RecoverySheet } from '../../app/shared/recovery-sheet';
import { useStore } from '../../app';
import { StoreProfileForm, type ProfileFields } from '../cloud/StoreProfileForm';
import styles from '../door.module.css';
import { BACK_TO, STEP_LABELS, Wizard } from './controller';
import { StrengthMeter } from './StrengthMeter';

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Something went wrong.');

const TITLES: Record<WizardStep, [string, string | null]> = {
  profile: ['Your store', 'This appears on receipts and reports. You can change it later.'],
  owner: [
    'Create the owner account',
    'The owner can do everything, including adding staff. You sign in with this name and password.',
  ],
  recovery: ['Save your recovery code', null],
  backup: [
    'Keep a copy of your store safe',
    'Your sales and stock are saved only on this computer. If it is stolen, breaks or gets wet, they are gone. A backup on a USB drive or another folder brings everything back on a new computer.',
  ],
  finish: ['Setting up your store', 'Creating your store on this computer. This takes a few seconds.'],
};

const TYPING_FIELDS = 'input:is([type=text],[type=password],[type=email],[type=tel],[type=search],:not([type])):not(:disabled), textarea:not(:disabled)';

export function WizardScreen() {
  const store = useStore();
  const wizard = useMemo(
    () =>
      new Wizard({
        env: { bridge: store.native, settings: store.settings, makeDriver: store.makeDriver },
        backup: (reason) => store.runBackup(reason),
        finished: async (install, signIn) => store.setupFinished(install, signIn),
      }),
    // One wizard for the life of this screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const [step, setStep] = useState<WizardStep | null>(null);
  const [openError, setOpenError] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const titleRef = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    wizard.open().then(setStep, (e) => setOpenError(errorText(e)));
  }, [wizard]);

  // A new step puts the caret in its first field, so what the owner types on arrival lands there;
  // a step with nothing to type in gives the focus to its title, which a screen reader reads out.
  useEffect(() => {
    if (!step) return;
    const view = document.querySelector<HTMLElement>('[data-view]');
    const field = view?.querySelector<HTMLElement>(TYPING_FIELDS);
    (field ?? titleRef.current)?.focus({ preventScroll: true });
    view?.scrollTo({ top: 0 });
  }, [step]);

  // One save at a time; each leaves the wizard on whatever step its state now calls for.
  const run = async (action: () => Promise<unknown>): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    setError('');
    setFieldErrors({});
    try {
      await action();
      setStep(wizard.step);
      return true;
    } catch (e) {
      if (e instanceof SetupError && Object.keys(e.fields).length) setFieldErrors(e.fields);
      else setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  if (!step) {
    return (
      <StepScreen view="loading">
        {openError ? (
          <Notice tone="danger" role="alert">
            {openError}
          </Notice>
        ) : (
          <div className={styles.centre} role="status">
            <Spinner />
            <p className={styles.lead}>Getting ready...</p>
          </div>
        )}
      </StepScreen>
    );
  }

  const [title, lead] = TITLES[step];
  const back = BACK_TO[step] && !busy ? () => void run(() => wizard.back()) : undefined;

  return (
    <StepScreen view={step} onBack={back} stepLabel={STEP_LABELS[step]} busy={busy}>
      <div className={styles.stack}>
        <h1 className={styles.title} ref={titleRef} tabIndex={-1}>
          {title}
        </h1>
        {lead && <p className={styles.lead}>{lead}</p>}
        {error && step !== 'finish' && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
        {step === 'profile' && (
          <ProfileStep
            initial={wizard.typedProfile}
            busy={busy}
            errors={fieldErrors}
            onSave={(p) => run(() => wizard.saveProfile(p))}
          />
        )}
        {step === 'owner' && (
          <OwnerStep
            initial={wizard.typedOwner}
            busy={busy}
            errors={fieldErrors}
            onSave={(o) => run(() => wizard.saveOwner(o))}
          />
        )}
        {step === 'recovery' && <RecoveryStep wizard={wizard} onDone={() => run(() => wizard.confirmCode())} />}
        {step === 'backup' && (
          <BackupStep
            busy={busy}
            errors={fieldErrors}
            onSave={(folder, pw, confirm) => run(() => wizard.saveBackup(folder, pw, confirm))}
            onSkip={() => run(() => wizard.skipBackup())}
          />
        )}
        {step === 'finish' && <FinishStep wizard={wizard} />}
      </div>
    </StepScreen>
  );
}

function ProfileStep({
  initial,
  busy,
  errors,
  onSave,
}: {
  initial: Partial<ProfileFields> | null;
  busy: boolean;
  errors: Record<string, string>;
  onSave: (p: ProfileFields) => Promise<boolean>;
}) {
  const [fields, setFields] = useState<ProfileFields>({
    name: initial?.name ?? '',
    email: '',
    address: initial?.address ?? '',
    phone: initial?.phone ?? '',
  });
  return (
    <form
      className={styles.stack}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void onSave(fields);
      }}
    >
      <StoreProfileForm value={fields} onChange={setFields} errors={errors} online={false} />
      <Button type="submit" size="l" full disabled={busy}>
        {busy ? 'Saving...' : 'Continue'}
      </Button>
    </form>
  );
}

function OwnerStep({
  initial,
  busy,
  errors,
  onSave,
}: {
  initial: { name?: string; username?: string } | null;
  busy: boolean;
  errors: Record<string, string>;
  onSave: (o: { name: string; username: string; password: string; confirm: string }) => Promise<boolean>;
}) {
  const [name, setName] = useState(initial?.name ?? '');
  const [username, setUsername] = useState(initial?.username ?? '');
  // The sign-in name follows the name until the person types one of their own.
  const [ownUsername, setOwnUsername] = useState(!!initial?.username);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const refs = {
    name: useRef<HTMLInputElement>(null),
    username: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
    confirm: useRef<HTMLInputElement>(null),
  };
  // The repetition is only worth a word once the password itself is acceptable.
  const shown = { ...errors };
  if (shown.password) delete shown.confirm;

  useEffect(() => {
    const first = (['name', 'username', 'password', 'confirm'] as const).find((k) => shown[k]);
    if (first) refs[first].current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errors]);

  useEffect(() => refs.name.current?.focus(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void onSave({ name, username, password, confirm });
  };

  return (
    <form className={styles.stack} onSubmit={submit} noValidate>
      <Field label="Your name" error={shown.name}>
        <TextField
          ref={refs.name}
          size="step"
          value={name}
          autoComplete="name"
          onChange={(e) => {
            const next = e.target.value;
            if (!ownUsername) setUsername(suggestUsername(next));
            setName(next);
          }}
        />
      </Field>
      <Field label="Sign-in name" hint="A short name or your email. You type it to sign in." error={shown.username}>
        <TextField
          ref={refs.username}
          size="step"
          value={username}
          autoComplete="username"
          spellCheck={false}
          onChange={(e) => {
            setUsername(e.target.value);
            setOwnUsername(e.target.value !== '');
          }}
        />
      </Field>
      <Field label="Password" error={shown.password}>
        <PasswordField ref={refs.password} size="step" value={password} autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {!shown.password && <StrengthMeter password={password} rules={{ username, name }} />}
      <Field label="Type the password again" error={shown.confirm}>
        <PasswordField ref={refs.confirm} size="step" value={confirm} autoComplete="new-password" onChange={(e) => setConfirm(e.target.value)} />
      </Field>
      <Button type="submit" size="l" full disabled={busy}>
        {busy ? 'Saving...' : 'Continue'}
      </Button>
    </form>
  );
}

function RecoveryStep({ wizard, onDone }: { wizard: Wizard; onDone: () => Promise<boolean> }) {
  const store = useStore();
  const [code, setCode] = useState<string | null>(wizard.code);
  const [error, setError] = useState('');

  useEffect(() => {
    if (wizard.code) return;
    let live = true;
    wizard.makeCode().then(
      (c) => live && setCode(c),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [wizard]);

  if (!code) {
    return error ? (
      <Notice tone="danger" role="alert">
        {error}
      </Notice>
    ) : (
      <div className={styles.centre} role="status">
        <Spinner />
        <p className={styles.lead}>Making your recovery code...</p>
      </div>
    );
  }
  return (
    <div className={styles.stack}>
      {error && (
        <Notice tone="danger" role="alert">
          {error}
        </Notice>
      )}
      <RecoverySheet
        code={code}
        storeName={wizard.state?.profile?.name}
        native={store.native}
        onConfirmed={onDone}
      />
    </div>
  );
}

function BackupStep({
  busy,
  errors,
  onSave,
  onSkip,
}: {
  busy: boolean;
  errors: Record<string, string>;
  onSave: (folder: string | null, password: string, confirm: string) => Promise<boolean>;
  onSkip: () => Promise<boolean>;
}) {
  const store = useStore();
  const [folder, setFolder] = useState<string | null>(null);
  const [folderError, setFolderError] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [skipping, setSkipping] = useState(false);
  const folderMessage = folderError || errors.folder;

  const pick = async () => {
    setFolderError('');
    try {
      const chosen = await store.native.pickFolder('Choose where to keep backups');
      if (!chosen) return;
      const problem = await checkBackupFolder(store.native, chosen);
      if (problem) setFolderError(problem);
      else setFolder(chosen);
    } catch (e) {
      setFolderError(errorText(e));
    }
  };

  return (
    <form
      className={styles.stack}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void onSave(folder, password, confirm);
      }}
    >
      <Field
        label="Where to keep backups"
        error={folderMessage}
        hint="Best: a USB drive you keep somewhere else, or a folder that Google Drive or Dropbox keeps online."
      >
        <div className={styles.folder} data-invalid={folderMessage ? '' : undefined}>
          <span className={styles.folderPath} data-empty={folder ? undefined : ''} data-testid="backup-folder">
            {folder ?? 'No folder chosen yet'}
          </span>
          <Button variant="secondary" size="s" icon="HardDrive" onClick={pick} disabled={busy}>
            {folder ? 'Change folder' : 'Choose folder'}
          </Button>
        </div>
      </Field>
      <Field
        label="Backup password"
        hint="At least 8 characters. It locks the backup file so no one else can read it."
        error={errors.password}
      >
        <PasswordField size="step" value={password} autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
      </Field>
      <Field label="Type the backup password again" error={errors.confirm}>
        <PasswordField size="step" value={confirm} autoComplete="new-password" onChange={(e) => setConfirm(e.target.value)} />
      </Field>
      <Notice tone="warning">
        <strong>Write the backup password down.</strong> If you forget it, the backup cannot be opened, and your recovery
        code does not open backups. Vorna remembers it on this computer so the daily backup can run by itself.
      </Notice>
      <Button type="submit" size="l" full disabled={busy}>
        {busy ? 'Saving...' : 'Save and continue'}
      </Button>
      {skipping && (
        <Notice tone="danger">
          Without a backup, a stolen, broken or flooded computer means every sale and product is lost, and nobody can
          bring them back. Vorna will remind you on the dashboard every day until you set one up (Settings, Backup).
        </Notice>
      )}
      <Button
        variant={skipping ? 'primary' : 'ghost'}
        tone={skipping ? 'destructive' : 'neutral'}
        full
        disabled={busy}
        onClick={() => (skipping ? void onSkip() : setSkipping(true))}
      >
        {skipping ? 'Skip anyway, without a backup' : 'Skip for now'}
      </Button>
    </form>
  );
}

function FinishStep({ wizard }: { wizard: Wizard }) {
  const [error, setError] = useState('');
  const [tries, setTries] = useState(0);
  const started = useRef(-1);

  useEffect(() => {
    if (started.current === tries) return;
    started.current = tries;
    setError('');
    wizard.finish().catch((e) => setError(errorText(e)));
  }, [wizard, tries]);

  if (error) {
    return (
      <div className={styles.stack}>
        <Notice tone="danger" role="alert">
          <strong>We could not finish creating the store.</strong> Your answers are saved, nothing is lost. Press Try
          again. If it keeps failing, tell Vorna support what is written here: {error}
        </Notice>
        <Button size="l" full onClick={() => setTries((t) => t + 1)}>
          Try again
        </Button>
      </div>
    );
  }
  return (
    <div className={styles.centre} role="status">
      <Spinner />
      <p className={styles.lead}>Creating your store...</p>
    </div>
  );
}
