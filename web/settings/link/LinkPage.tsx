// Settings › Link to the cloud: turns this offline store into a cloud business, once and for good.
import { useEffect, useRef, useState, useSyncExternalStore, type FormEvent } from 'react';
import { backupPolicy } from '../../data/backup';
import { toNaira } from '../../data/money';
import { connectivity } from '../../data/native';
import {
  conflictKey,
  doneText,
  linkWasStarted,
  percentOf,
  planCountsText,
  rememberLinkTarget,
  safetyBackupDecision,
  signInErrorText,
  TwoFactorRequired,
  TWO_FACTOR_TEXT,
  wizardBusinesses,
  wizardCreateBusiness,
  wizardSignIn,
  wizardSignUp,
  type ConflictChoice,
  type WizardState,
} from '../../data/link';
import { PageLayout, useStore } from '../../shell/app';
import { useAuth } from '../../shell/app/session';
import { Button, Checkbox, Field, formatMoney, OptionGroup, ListRow, Notice, PasswordField, ProgressBar, SettingsList, SettingsPage, TextField } from '../../shell/ui';
import { accountDeps, linkNow, linkRunning, mergeNow, wizard, type RunContext } from './run';
import styles from './link.module.css';

const NO_INTERNET = 'There is no internet connection. Connect to the internet and press Link now again. Nothing was changed.';
const NEEDS_BACKUP_PASSWORD = 'Type the backup password for the safety backup, or untick the box to link without one.';
const TYPE_NAME_EXACTLY = 'Type the business name exactly as shown to confirm.';

const LINK_PATH = '/settings/link';
const quoted = (name: string) => `"${name}"`;
const MONEY_FIELDS = new Set(['price', 'cost_price']);

function useWizard(): WizardState {
  return useSyncExternalStore(wizard.subscribe, wizard.get);
}

export function LinkPage() {
  const state = useWizard();
  const store = useStore();
  const auth = useAuth();
  const engine = store.store?.engine ?? null;
  const [savedPassphrase, setSavedPassphrase] = useState(false);
  // A safety backup made during this visit is not made again by "Continue".
  const backupMade = useRef(false);
  const [ticked, setTicked] = useState(true);
  const [backupPassword, setBackupPassword] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    if (engine && wizard.get().step === 'intro') {
      void linkWasStarted(engine).then((started) => {
        if (live && started) wizard.dispatch({ type: 'resuming' });
      });
    }
    const runner = store.backup;
    if (runner) {
      void runner.savedPassphrase().then(
        (saved) => live && setSavedPassphrase(!!saved),
        () => live && setSavedPassphrase(false),
      );
    }
    return () => {
      live = false;
    };
  }, [engine, store.backup]);

  useEffect(() => setError(''), [state.step]);

  // A finished link's words stay until the owner leaves the page of the linked store. The offline
  // store's page goes away while the window turns linked, which is no leaving.
  const { leaveFinishedLink } = store;
  const linked = useRef(false);
  linked.current = store.mode === 'linked';
  useEffect(
    () => () => {
      if (!linked.current || wizard.get().step !== 'done' || window.location.hash.startsWith(`#${LINK_PATH}`)) return;
      wizard.reset();
      leaveFinishedLink();
    },
    [leaveFinishedLink],
  );

  const folderSet = !!backupPolicy(store.install).folder;

  const context = (): RunContext | null => {
    if (!engine) return null;
    const target = wizard.get().target;
    return {
      engine,
      registered: !!(target && store.settings.get().registeredDevices?.[target.id]),
      setLinkBusy: store.setLinkBusy,
      runBackup: async (password) => {
        const r = await store.runBackup('pre-link', password);
        return r.ok ? { ok: true } : { ok: false, error: r.error };
      },
      completeLink: store.completeLink,
      adoptSession: (tokens, business) => auth.adoptSession(tokens, business),
      profile: store.install?.store,
    };
  };

  const onLinkNow = () => {
    const ctx = context();
    if (!ctx || !state.target || !wizard.tokens || linkRunning()) return;
    if (!connectivity.isOnline()) {
      setError(NO_INTERNET);
      return;
    }
    const decision = safetyBackupDecision({
      ticked,
      resuming: state.resuming,
      madeThisVisit: backupMade.current,
      folderSet,
      savedPassphrase,
      typed: backupPassword,
    });
    if ('needsPassword' in decision) {
      setError(NEEDS_BACKUP_PASSWORD);
      return;
    }
    setError('');
    void linkNow(ctx, decision.run ? { password: decision.password } : null, () => {
      backupMade.current = true;
    });
  };

  let body;
  switch (state.step) {
    case 'intro':
      body = <Intro resuming={state.resuming} />;
      break;
    case 'signin':
      body = <SignIn />;
      break;
    case 'business':
      body = <ChooseBusiness state={state} storeName={store.install?.store?.name ?? ''} profile={store.install?.store} settings={store.settings} />;
      break;
    case 'confirm':
      body = (
        <Confirm
          state={state}
          folderSet={folderSet}
          savedPassphrase={savedPassphrase}
          ticked={ticked}
          setTicked={setTicked}
          backupPassword={backupPassword}
          setBackupPassword={setBackupPassword}
          error={error}
          onLinkNow={onLinkNow}
        />
      );
      break;
    case 'running':
      body = <Running state={state} />;
      break;
    case 'review':
      body = <Review state={state} context={context} />;
      break;
    case 'failed':
      body = <Failed state={state} error={error} onLinkNow={onLinkNow} />;
      break;
    case 'done':
      body = <Done state={state} />;
      break;
  }

  return (
    <PageLayout title="Link to the cloud">
      <SettingsPage>
        <div className={styles.wizard} data-step={state.step}>
          {body}
        </div>
      </SettingsPage>
    </PageLayout>
  );
}

function Actions({ children }: { children: React.ReactNode }) {
  return <div className={styles.actions}>{children}</div>;
}

function Intro({ resuming }: { resuming: boolean }) {
  return (
    <>
      <h2 className={styles.heading}>Connect this store to your Vorna cloud account</h2>
      <p className={styles.text}>
        Your products, customers and sales are sent to a Vorna business, and the store keeps syncing from then on. Choose a new business and this
        computer&apos;s data becomes its first copy. Choose a business that already has data and you will first see what matches and what differs, and
        decide what to keep, before anything is merged.
      </p>
      <Notice tone="warning" title="You cannot go back after this.">
        Once connected, this store runs as a normal Vorna online account and cannot return to Offline-only. Nothing on this computer is deleted, and it
        can take several minutes.
      </Notice>
      <p className={styles.note}>You need an internet connection and the Vorna account of the business owner.</p>
      {resuming && (
        <Notice tone="info">A link was started before and did not finish. Sign in again and press Continue to carry on where it stopped.</Notice>
      )}
      <Actions>
        <Button onClick={() => wizard.dispatch({ type: 'start' })}>{resuming ? 'Continue linking' : 'Start'}</Button>
      </Actions>
    </>
  );
}

function SignIn() {
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [codeAsked, setCodeAsked] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const canSubmit = !busy && !!email && !!password && (!creating || !!name.trim()) && (!codeAsked || !!code.trim());

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit) return;
    setBusy(true);
    setError('');
    try {
      const deps = accountDeps();
      if (creating) await wizardSignUp(deps, name.trim(), email.trim(), password);
      const tokens = await wizardSignIn(deps, email.trim(), password, codeAsked ? code.trim() : undefined);
      wizard.tokens = tokens;
      const businesses = await wizardBusinesses(deps, tokens.access_token);
      setPassword('');
      setCode('');
      setCreating(false);
      wizard.dispatch({ type: 'signedIn', email: email.trim(), businesses });
    } catch (err) {
      if (err instanceof TwoFactorRequired) setCodeAsked(true);
      setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className={styles.form} onSubmit={submit}>
      <h2 className={styles.heading}>{creating ? 'Create your Vorna account' : 'Sign in to Vorna'}</h2>
      {creating && (
        <Field label="Your name">
          <TextField value={name} autoComplete="name" onChange={(e) => setName(e.target.value)} />
        </Field>
      )}
      <Field label="Email">
        <TextField type="email" value={email} autoComplete="email" onChange={(e) => setEmail(e.target.value)} />
      </Field>
      <Field label="Password">
        <PasswordField value={password} autoComplete={creating ? 'new-password' : 'current-password'} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {codeAsked && (
        <Field label="Two-factor code" hint="The code we emailed you.">
          <TextField inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value.replace(/\s+/g, ''))} autoFocus />
        </Field>
      )}
      {error && (
        <Notice tone={codeAsked && error === TWO_FACTOR_TEXT ? 'info' : 'error'} role="alert">
          {error}
        </Notice>
      )}
      <Actions>
        <Button variant="secondary" type="button" onClick={() => wizard.dispatch({ type: 'back' })}>
          Back
        </Button>
        <Button type="submit" disabled={!canSubmit}>
          {busy ? 'Please wait...' : creating ? 'Create account' : 'Sign in'}
        </Button>
      </Actions>
      {!codeAsked && (
        <Button
          variant="link"
          type="button"
          className={styles.switch}
          onClick={() => {
            setCreating(!creating);
            setError('');
          }}
        >
          {creating ? 'I already have an account' : 'I do not have an account yet'}
        </Button>
      )}
    </form>
  );
}

function ChooseBusiness({
  state,
  storeName,
  profile,
  settings,
}: {
  state: WizardState;
  storeName: string;
  profile: { phone?: string; address?: string } | undefined;
  settings: Parameters<typeof rememberLinkTarget>[0];
}) {
  const [name, setName] = useState(storeName);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const choose = async (target: { id: string; name: string; created: boolean }) => {
    try {
      await rememberLinkTarget(settings, { businessId: target.id, name: target.name });
    } catch {
      // Remembering the choice only helps a later visit; the link does not need it.
    }
    wizard.dispatch({ type: 'chose', target });
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const tokens = wizard.tokens;
    if (!tokens || busy || name.trim().length < 2) return;
    setBusy(true);
    setError('');
    try {
      const made = await wizardCreateBusiness(accountDeps(), tokens.access_token, {
        name: name.trim(),
        email: state.email,
        phone_no: profile?.phone ?? '',
        address: profile?.address ?? '',
      });
      await choose({ id: made.id, name: made.name, created: true });
    } catch (err) {
      setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <h2 className={styles.heading}>Choose the cloud business</h2>
      <p className={styles.text}>
        Signed in as {state.email}. If the business already has products, customers or sales, you will see what matches before anything is merged.
      </p>
      {state.businesses.length > 0 && (
        <SettingsList label="Your businesses">
          {state.businesses.map((b) => (
            <ListRow key={b.id} title={b.name} meta={b.email} label={b.name} onClick={() => void choose({ id: b.id, name: b.name, created: false })} />
          ))}
        </SettingsList>
      )}
      <form className={styles.form} onSubmit={create}>
        <h3 className={styles.subheading}>Or create a new business</h3>
        <Field label="Business name">
          <TextField value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        {error && (
          <Notice tone="error" role="alert">
            {error}
          </Notice>
        )}
        <Actions>
          <Button variant="secondary" type="button" onClick={() => wizard.dispatch({ type: 'back' })}>
            Back
          </Button>
          <Button type="submit" disabled={busy || name.trim().length < 2} busy={busy}>
            Create and choose it
          </Button>
        </Actions>
      </form>
    </>
  );
}

function Confirm(props: {
  state: WizardState;
  folderSet: boolean;
  savedPassphrase: boolean;
  ticked: boolean;
  setTicked: (v: boolean) => void;
  backupPassword: string;
  setBackupPassword: (v: string) => void;
  error: string;
  onLinkNow: () => void;
}) {
  const target = props.state.target!;
  const lead = target.created
    ? `This computer's data becomes the cloud copy of ${quoted(target.name)}.`
    : `This computer will be checked against ${quoted(target.name)} first. Nothing is merged until you have looked at what matches.`;
  return (
    <>
      <h2 className={styles.heading}>Ready to link to {quoted(target.name)}</h2>
      <Notice tone="warning">
        {lead} Do not turn off the computer or close Vorna until it says it is done. If it is interrupted you can continue.
      </Notice>
      {props.folderSet ? (
        <div className={styles.form}>
          <Checkbox label="Make a safety backup first (recommended)" checked={props.ticked} onCheckedChange={props.setTicked} />
          {props.ticked && !props.savedPassphrase && (
            <Field label="Backup password" hint="The password for your backups. Vorna does not have it saved on this computer.">
              <PasswordField value={props.backupPassword} onChange={(e) => props.setBackupPassword(e.target.value)} autoComplete="off" />
            </Field>
          )}
        </div>
      ) : (
        <Notice tone="warning">
          No safety backup will be made, because no backup folder is set. We advise you to set one up in Backup first, then come back.
        </Notice>
      )}
      {props.error && (
        <Notice tone="error" role="alert">
          {props.error}
        </Notice>
      )}
      <Actions>
        <Button variant="secondary" onClick={() => wizard.dispatch({ type: 'back' })}>
          Back
        </Button>
        <Button onClick={props.onLinkNow}>Link now</Button>
      </Actions>
    </>
  );
}

function Progress({ state }: { state: WizardState }) {
  const percent = percentOf(state.progress);
  return (
    <div className={styles.progress}>
      <ProgressBar percent={percent} label="Link progress" />
      <p className={styles.note}>
        {state.progress ? `${state.progress.applied} of ${state.progress.total} records.` : 'Starting...'} Please keep Vorna open.
      </p>
    </div>
  );
}

function Running({ state }: { state: WizardState }) {
  return (
    <>
      <h2 className={styles.heading}>Sending your store to the cloud...</h2>
      <Progress state={state} />
    </>
  );
}

function Review({ state, context }: { state: WizardState; context: () => RunContext | null }) {
  const plan = state.plan!;
  const target = state.target!;
  const [choices, setChoices] = useState<Record<string, ConflictChoice>>({});
  const [typed, setTyped] = useState('');
  const [error, setError] = useState('');
  const all = (choice: ConflictChoice) => setChoices(Object.fromEntries(plan.conflicts.map((c) => [conflictKey(c), choice])));
  // Prices travel in kobo; the owner compares them in naira.
  const show = (field: string, v: unknown) =>
    v === null || v === undefined || v === ''
      ? '(empty)'
      : MONEY_FIELDS.has(field) && typeof v === 'number'
        ? formatMoney(toNaira(v))
        : typeof v === 'object'
          ? JSON.stringify(v)
          : String(v);

  const merge = () => {
    if (typed.trim() !== target.name) {
      setError(TYPE_NAME_EXACTLY);
      return;
    }
    const ctx = context();
    if (!ctx) return;
    void mergeNow(ctx, typed.trim(), choices);
  };

  return (
    <>
      <h2 className={styles.heading}>What will happen to {quoted(target.name)}</h2>
      <p className={styles.text}>{planCountsText(plan)}</p>
      {plan.conflicts.length > 0 && (
        <section className={styles.conflicts} aria-label="Differences">
          <h3 className={styles.subheading}>These details differ ({plan.conflicts.length})</h3>
          {plan.conflicts.map((c) => {
            const key = conflictKey(c);
            const chosen = choices[key] ?? 'cloud';
            return (
              <div key={key} className={styles.conflict} role="group" aria-label={`${c.name || c.local_id} - ${c.field}`}>
                <p className={styles.conflictName}>
                  {c.name || c.local_id} - {c.field}
                </p>
                <OptionGroup
                  label={`${c.name || c.local_id} ${c.field}`}
                  value={chosen}
                  onChange={(side) => setChoices((m) => ({ ...m, [key]: side }))}
                  options={[
                    { value: 'cloud', title: ` Keep the cloud: ${show(c.field, c.cloud)}` },
                    { value: 'local', title: ` Keep mine: ${show(c.field, c.local)}` },
                  ]}
                />
              </div>
            );
          })}
          <Actions>
            <Button variant="secondary" size="s" onClick={() => all('cloud')}>
              Keep cloud for all
            </Button>
            <Button variant="secondary" size="s" onClick={() => all('local')}>
              Keep mine for all
            </Button>
          </Actions>
        </section>
      )}
      {plan.stock_review.length > 0 && (
        <Notice tone="info">
          {plan.stock_review.length} product(s) were counted on both sides. Their stock will not be overwritten; only this computer&apos;s sales and
          changes are added on top of the cloud quantity. You will be asked to recount them.
        </Notice>
      )}
      <Field label={`Type the business name to confirm: ${target.name}`}>
        <TextField value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
      </Field>
      {error && (
        <Notice tone="error" role="alert">
          {error}
        </Notice>
      )}
      <Actions>
        <Button variant="secondary" onClick={() => wizard.dispatch({ type: 'back' })}>
          Back
        </Button>
        <Button onClick={merge} disabled={typed.trim() !== target.name}>
          Merge now
        </Button>
      </Actions>
    </>
  );
}

function Failed({ state, error, onLinkNow }: { state: WizardState; error: string; onLinkNow: () => void }) {
  const issue = state.issue!;
  let action;
  if (issue.needsSignIn) {
    action = <Button onClick={() => wizard.dispatch({ type: 'back' })}>Sign in again</Button>;
  } else if (issue.resumable) {
    action = <Button onClick={onLinkNow}>Continue</Button>;
  } else {
    action = (
      <Button
        onClick={() => {
          wizard.dispatch({ type: 'back' });
          wizard.dispatch({ type: 'back' });
        }}
      >
        Choose another business
      </Button>
    );
  }
  return (
    <>
      <Notice tone="error" title={`${issue.title}.`} role="alert">
        {issue.text}
      </Notice>
      {state.progress && <Progress state={state} />}
      {error && (
        <Notice tone="error" role="alert">
          {error}
        </Notice>
      )}
      <Actions>{action}</Actions>
    </>
  );
}

function Done({ state }: { state: WizardState }) {
  return (
    <>
      {state.progress && <Progress state={state} />}
      {state.result && <Notice tone="success">{doneText(state.result)}</Notice>}
    </>
  );
}
