// Where backups go, the password that locks them, when they run, and the way back from one.
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { backupPasswordProblem, backupPolicy, checkBackupFolder } from '../../../data/backup';
import type { BackupPolicy } from '../../../data/settings';
import type { BackupListEntry } from '../../../data/native';
import { Button, Checkbox, Dialog, Field, Notice, PageActionButton, PasswordField, SelectField, Switch, TextField, formatDateTime } from '../../ui';
import { ListRow, SettingRow, SettingsSection, toast } from '../blocks';
import { PageLayout, useStore } from '../../app';
import styles from '../door.module.css';
import { carriedRestore, carriedRestorePath, useRestore } from '../restore/useRestore';
import { errorText } from '../useNow';
import { fileSizeText, keptAsideText, lastPart } from './format';

const KEEP_CHOICES = [3, 5, 7, 14, 30, 60];

export function BackupPage() {
  const store = useStore();
  const install = store.install;
  const policy = backupPolicy(install);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [remembered, setRemembered] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const [list, setList] = useState<BackupListEntry[] | null>(null);
  const [restoring, setRestoring] = useState<{ path: string | null } | null>(() =>
    carriedRestore('backup') ? { path: carriedRestorePath('backup') } : null,
  );

  useEffect(() => {
    let live = true;
    if (!policy.rememberPassphrase) setRemembered(false);
    else void store.backup?.savedPassphrase().then((p) => live && setRemembered(!!p));
    return () => {
      live = false;
    };
  }, [store.backup, policy.rememberPassphrase, install?.lastSuccessfulBackupAt]);

  const loadList = useCallback(async () => {
    if (!policy.folder) {
      setList([]);
      return;
    }
    try {
      setList((await store.backup?.list(policy.folder)) ?? []);
    } catch (e) {
      setList([]);
      // A folder that cannot be read usually failed the backup just before; that says more.
      const text = errorText(e);
      setError((shown) => shown || text);
    }
  }, [store.backup, policy.folder]);

  useEffect(() => {
    void loadList();
  }, [loadList, install?.lastSuccessfulBackupAt]);

  const save = async (partial: Partial<BackupPolicy>) => {
    setError('');
    try {
      await store.backup?.saveSettings(partial);
      store.reloadInstall();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const chooseFolder = async () => {
    setError('');
    try {
      const folder = await store.native.pickFolder('Choose where to keep backups');
      if (!folder) return;
      const problem = await checkBackupFolder(store.native, folder);
      if (problem) setError(problem);
      else await save({ folder });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const backUpNow = async (e?: FormEvent) => {
    e?.preventDefault();
    if (running || !policy.folder) return;
    setError('');
    if (password) {
      const problem = backupPasswordProblem(password, repeat);
      if (problem) {
        setError(problem);
        return;
      }
    }
    setRunning(true);
    try {
      const result = await store.runBackup('manual', password || null);
      if (result.ok) {
        if (password && policy.rememberPassphrase) await store.backup?.rememberPassphrase(password);
        toast.success('Backup saved');
        setPassword('');
        setRepeat('');
        if (result.cleanupWarning) setError(result.cleanupWarning);
      } else {
        setError(result.error || 'The backup failed.');
      }
    } catch (err) {
      setError(errorText(err) || 'The backup failed.');
    } finally {
      setRunning(false);
      store.reloadInstall();
      void loadList();
    }
  };

  const toggleRemember = async (on: boolean) => {
    setError('');
    try {
      if (on && password) {
        const problem = backupPasswordProblem(password, repeat);
        if (problem) throw new Error(problem);
        await store.backup?.rememberPassphrase(password);
        setRemembered(true);
      } else if (on) {
        await store.backup?.saveSettings({ rememberPassphrase: true });
      } else {
        await store.backup?.rememberPassphrase(null);
        setRemembered(false);
      }
      store.reloadInstall();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const last = install?.lastBackup;
  const warn = store.backupWarn;

  return (
    <PageLayout
      title="Backup"
      actions={
        <PageActionButton icon="HardDrive" onClick={() => void backUpNow()} disabled={running || !policy.folder}>
          {running ? 'Backing up...' : 'Back up now'}
        </PageActionButton>
      }
    >
      <div className={styles.stack}>
        {warn?.warn && <Notice tone="warning">{warn.text}</Notice>}

        <SettingsSection
          title="Where to keep backups"
          hint="Use a folder on another drive, a USB stick, or a folder that Google Drive or Dropbox keeps online. A backup on the same disk won't help if the computer fails."
        >
          <SettingRow title="Folder" hint={policy.folder ?? 'No folder chosen yet'}>
            <Button variant="secondary" size="s" icon="HardDrive" onClick={chooseFolder}>
              {policy.folder ? 'Change folder' : 'Choose folder'}
            </Button>
          </SettingRow>
        </SettingsSection>

        <SettingsSection
          title="Backup password"
          hint="You need this password to open a backup. If you lose it, the backup can't be opened and nobody can recover it. Write it down and keep it somewhere safe."
        >
          <form className={styles.stack} onSubmit={backUpNow} noValidate>
            <div className={styles.pair}>
              <Field label="Backup password">
                <PasswordField
                  value={password}
                  autoComplete="new-password"
                  placeholder={remembered ? 'Saved on this computer' : 'At least 8 characters'}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </Field>
              <Field label="Type it again">
                <PasswordField
                  value={repeat}
                  autoComplete="new-password"
                  placeholder="Repeat the backup password"
                  onChange={(e) => setRepeat(e.target.value)}
                />
              </Field>
            </div>
            <SettingRow title="Remember it on this computer" hint="So the daily backup can run by itself. Kept in this computer's secure storage.">
              <Switch label="Remember it on this computer" checked={policy.rememberPassphrase} onCheckedChange={toggleRemember} />
            </SettingRow>
            {!policy.folder ? (
              <p className={styles.note}>Choose a folder first, then you can back up.</p>
            ) : (
              !password && !remembered && <p className={styles.note}>Type a backup password to back up.</p>
            )}
            {error && (
              <Notice tone="danger" role="alert">
                {error}
              </Notice>
            )}
            {last && !last.ok && (
              <Notice tone="danger">
                The last backup failed ({formatDateTime(last.at)}): {last.error}
              </Notice>
            )}
          </form>
        </SettingsSection>

        <SettingsSection title="Automatic backups">
          <SettingRow title="Back up once a day" hint="While Vorna is open.">
            <Switch label="Back up once a day" checked={policy.auto} onCheckedChange={(auto) => void save({ auto })} />
          </SettingRow>
          <SettingRow title="Also back up when Vorna is closed">
            <Switch label="Also back up when Vorna is closed" checked={policy.onClose} onCheckedChange={(onClose) => void save({ onClose })} />
          </SettingRow>
          <SettingRow title="Keep the last" hint="Older backups are deleted.">
            <SelectField
              aria-label="Keep the last"
              value={String(policy.keep)}
              onChange={(e) => void save({ keep: Number(e.target.value) })}
              options={[...new Set([...KEEP_CHOICES, policy.keep])]
                .sort((a, b) => a - b)
                .map((n) => ({ value: String(n), label: `${n} backups` }))}
            />
          </SettingRow>
          <SettingRow title="Last good backup">
            <span className={styles.muted}>
              {install?.lastSuccessfulBackupAt ? formatDateTime(install.lastSuccessfulBackupAt) : 'None yet'}
            </span>
          </SettingRow>
          {policy.auto && (!policy.folder || !policy.rememberPassphrase) && (
            <Notice tone="warning">Automatic backups need a folder and a remembered backup password.</Notice>
          )}
        </SettingsSection>

        <SettingsSection
          title="Backups in this folder"
          hint="Click one to put it back on this computer."
          action={
            <Button variant="link" onClick={() => void loadList()}>
              Look again
            </Button>
          }
        >
          {list && list.length === 0 && <p className={styles.note}>No backups found in this folder yet.</p>}
          {list?.map((b) => (
            <ListRow
              key={b.path}
              title={formatDateTime(b.createdAt)}
              meta={lastPart(b.path)}
              state={fileSizeText(b.bytes)}
              aria-label={`Restore the backup from ${formatDateTime(b.createdAt)}`}
              onClick={() => setRestoring({ path: b.path })}
            />
          ))}
        </SettingsSection>

        <SettingsSection title="Restore">
          <SettingRow
            title="Restore from a backup file"
            hint="Replace everything on this computer with a backup: on a new computer, or after a problem. You need the backup password."
          >
            <Button size="compact" tone="destructive" variant="secondary" onClick={() => setRestoring({ path: null })}>
              Restore
            </Button>
          </SettingRow>
        </SettingsSection>
      </div>
      <RestoreDialog open={!!restoring} path={restoring?.path ?? null} onClose={() => setRestoring(null)} />
    </PageLayout>
  );
}

function RestoreDialog({ open, path, onClose }: { open: boolean; path: string | null; onClose: () => void }) {
  const { s, patch, choose, ready, go, safetyPossible } = useRestore({
    origin: 'backup',
    fresh: false,
    open,
    initialPath: path,
    onDone: (keptAside) => {
      toast.success('Backup restored');
      if (keptAside) toast.info(keptAsideText(keptAside));
      onClose();
    },
  });
  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    void go();
  };
  return (
    <Dialog
      open={open}
      onClose={() => !s.busy && onClose()}
      title="Restore from a backup"
      width={520}
      dismissOnBackdrop={false}
      hideClose={s.busy}
      footer={
        <>
          <Button variant="secondary" onClick={onClose} disabled={s.busy}>
            Cancel
          </Button>
          <Button tone="destructive" onClick={() => submit()} disabled={!ready}>
            {s.busy ? 'Restoring...' : 'Replace everything with this backup'}
          </Button>
        </>
      }
    >
      <form className={styles.stack} onSubmit={submit} noValidate>
        <Notice tone="danger">
          This replaces ALL the data on this computer (products, customers, sales, users) with what is in the backup.
          Anything made after the backup is lost. This cannot be undone.
        </Notice>
        <Button variant="secondary" icon="Upload" onClick={choose} disabled={s.busy}>
          Choose a backup file (.vbk)
        </Button>
        {s.info && s.path && (
          <Notice tone="info">
            <div className={styles.tight}>
              <strong>{s.info.storeName || 'Vorna store'}</strong>
              <span>
                Backed up {formatDateTime(s.info.createdAt)} (Vorna version {s.info.appVersion})
              </span>
              <span className={styles.small}>{s.path}</span>
            </div>
          </Notice>
        )}
        <Field label="Backup password" hint="The password you chose when you made the backup. If it was lost, the backup cannot be opened.">
          <PasswordField value={s.password} autoComplete="off" onChange={(e) => patch({ password: e.target.value })} />
        </Field>
        {safetyPossible && (
          <Checkbox
            label="Make a backup of the current data first (recommended)"
            checked={s.safety}
            onCheckedChange={(safety) => patch({ safety })}
          />
        )}
        <Field label="Type RESTORE to confirm">
          <TextField value={s.confirm} autoComplete="off" onChange={(e) => patch({ confirm: e.target.value })} />
        </Field>
        {s.error && (
          <Notice tone="danger" role="alert">
            {s.error}
          </Notice>
        )}
      </form>
    </Dialog>
  );
}
