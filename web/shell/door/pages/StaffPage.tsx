// The accounts that sign in on this computer: passwords in an offline store, PINs in a linked one.
import { useCallback, useEffect, useState } from 'react';
import { passwordStrength, pinProblem, strengthLine } from '../../../data/accounts';
import { ROLE_DESCRIPTIONS, ROLE_LABELS, type Role } from '../../../data/roles';
import type { LocalUser } from '../../../data/store';
import { Button, Dialog, Field, Notice, PageActionButton, PasswordField, SelectField, StatusBadge, Switch, TextField, formatDate } from '../../ui';
import { ListRow, SettingRow, SettingsSection, SkeletonRows, toast } from '../blocks';
import { PageLayout, useStore } from '../../app';
import { useOperator } from '../../app/operator';
import styles from '../door.module.css';
import { errorText } from '../useNow';

type Mode = 'new' | 'edit' | 'reset';

export function StaffPage() {
  const store = useStore();
  const op = useOperator();
  const linked = store.mode === 'linked';
  const accounts = linked ? op.accounts : store.accounts;
  const me = linked ? op.operator?.id : store.user?.id;
  const [users, setUsers] = useState<LocalUser[] | null>(null);
  const [dialog, setDialog] = useState<{ mode: Mode; user: LocalUser | null } | null>(null);
  const [stopping, setStopping] = useState<LocalUser | null>(null);
  const localsKey = op.locals.map((u) => `${u.id}:${u.name}:${u.active}`).join('|');

  const reload = useCallback(async () => {
    if (!accounts) return;
    try {
      setUsers(await accounts.listAll());
    } catch (e) {
      toast.error(errorText(e));
    }
  }, [accounts]);

  useEffect(() => {
    void reload();
  }, [reload, localsKey]);

  const setActive = async (user: LocalUser, active: boolean) => {
    try {
      await accounts?.updateUser(user.id, { active });
      toast.success(active ? `${user.name} can sign in again` : `${user.name} can no longer sign in`);
      await reload();
      await op.reload();
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const roles: Role[] = linked ? ['manager', 'cashier'] : ['owner', 'manager', 'cashier'];

  return (
    <PageLayout
      title="Staff"
      actions={
        <PageActionButton icon="Plus" onClick={() => setDialog({ mode: 'new', user: null })}>
          Add staff member
        </PageActionButton>
      }
    >
      <div className={styles.stack}>
        <SettingsSection title="People who sign in here">
          {!users ? (
            <SkeletonRows count={3} />
          ) : (
            users.map((u) => (
              <ListRow
                key={u.id}
                title={`${u.name}${u.id === me ? ' (you)' : ''}`}
                meta={`${ROLE_LABELS[u.role]} · signs in as ${u.username} · added ${formatDate(u.createdAt)}`}
                state={<StatusBadge tone={u.active ? 'green' : 'grey'}>{u.active ? 'Can sign in' : 'Off'}</StatusBadge>}
                aria-label={`Open ${u.name}`}
                onClick={() => setDialog({ mode: 'edit', user: u })}
              />
            ))
          )}
        </SettingsSection>
        <SettingsSection title="What each role can do">
          {linked && <SettingRow title="Owner" hint="The Vorna account holder." />}
          {roles.map((r) => (
            <SettingRow key={r} title={ROLE_LABELS[r]} hint={ROLE_DESCRIPTIONS[r]} />
          ))}
        </SettingsSection>
      </div>
      <AccountDialog
        state={dialog}
        linked={linked}
        roles={roles}
        me={me ?? null}
        onClose={() => setDialog(null)}
        onReset={(user) => setDialog({ mode: 'reset', user })}
        onStop={(user) => setStopping(user)}
        onStart={(user) => void setActive(user, true).then(() => setDialog(null))}
        onSaved={async () => {
          await reload();
          await op.reload();
          setDialog(null);
        }}
      />
      <Dialog
        open={!!stopping}
        onClose={() => setStopping(null)}
        title={stopping ? `Stop ${stopping.name} from signing in?` : ''}
        width={420}
        footer={
          <>
            <Button variant="secondary" onClick={() => setStopping(null)}>
              Keep access
            </Button>
            <Button
              tone="destructive"
              onClick={() => {
                const u = stopping;
                setStopping(null);
                setDialog(null);
                if (u) void setActive(u, false);
              }}
            >
              Stop access
            </Button>
          </>
        }
      >
        {stopping && (
          <p className={styles.lead}>
            {stopping.name} will not be able to sell or sign in until you allow access again. If they are in the middle
            of a sale, finish or save that sale first. Their past sales stay on record.
          </p>
        )}
      </Dialog>
    </PageLayout>
  );
}

function AccountDialog({
  state,
  linked,
  roles,
  me,
  onClose,
  onReset,
  onStop,
  onStart,
  onSaved,
}: {
  state: { mode: Mode; user: LocalUser | null } | null;
  linked: boolean;
  roles: Role[];
  me: string | null;
  onClose: () => void;
  onReset: (user: LocalUser) => void;
  onStop: (user: LocalUser) => void;
  onStart: (user: LocalUser) => void;
  onSaved: () => Promise<void>;
}) {
  const store = useStore();
  const op = useOperator();
  const accounts = linked ? op.accounts : store.accounts;
  const mode = state?.mode ?? 'new';
  const user = state?.user ?? null;
  const [name, setName] = useState('');
  const [username, setUsername] = useState('');
  const [role, setRole] = useState<Role>('cashier');
  const [secret, setSecret] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!state) return;
    setName(state.user?.name ?? '');
    setUsername(state.user?.username ?? '');
    setRole(state.user?.role ?? 'cashier');
    setSecret('');
    setError('');
    setBusy(false);
  }, [state]);

  const unchanged = mode === 'edit' && !!user && name === user.name && username === user.username && role === user.role;
  const title =
    mode === 'new'
      ? 'Add staff member'
      : mode === 'edit'
        ? `Edit ${user?.name ?? ''}`
        : linked
          ? `New PIN for ${user?.name ?? ''}`
          : `New password for ${user?.name ?? ''}`;

  const save = async () => {
    if (!accounts || busy) return;
    setError('');
    if (linked && mode !== 'edit') {
      const problem = pinProblem(secret);
      if (problem) {
        setError(problem);
        return;
      }
    }
    setBusy(true);
    try {
      if (mode === 'new') await accounts.createUser({ name, username, role, password: secret });
      else if (mode === 'edit' && user) await accounts.updateUser(user.id, { name, username, role });
      else if (user) await accounts.resetPassword(user.id, secret);
      toast.success(mode === 'reset' ? (linked ? 'PIN changed' : 'Password changed') : 'Saved');
      await onSaved();
    } catch (e) {
      const text = errorText(e);
      setError(/already used/i.test(text) ? 'Someone already signs in with that name. Pick a different sign-in name.' : text);
    } finally {
      setBusy(false);
    }
  };

  const strength = strengthLine(passwordStrength(secret, { username: mode === 'reset' ? user?.username : username, name: mode === 'reset' ? user?.name : name }));
  return (
    <Dialog
      open={!!state}
      onClose={onClose}
      title={title}
      width={440}
      footer={
        <Button onClick={() => void save()} disabled={busy || unchanged}>
          Save
        </Button>
      }
    >
      <form
        className={styles.stack}
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        {mode !== 'reset' && (
          <>
            <Field label="Name">
              <TextField value={name} autoFocus onChange={(e) => setName(e.target.value)} />
            </Field>
            <Field label="Sign-in name">
              <TextField value={username} autoComplete="off" spellCheck={false} onChange={(e) => setUsername(e.target.value)} />
            </Field>
            <Field label="Role" hint={ROLE_DESCRIPTIONS[role]}>
              <SelectField
                value={role}
                onChange={(e) => setRole(e.target.value as Role)}
                options={roles.map((r) => ({ value: r, label: ROLE_LABELS[r] }))}
              />
            </Field>
          </>
        )}
        {mode !== 'edit' &&
          (linked ? (
            <Field label={mode === 'new' ? 'PIN' : 'New PIN'} hint="4 to 8 digits.">
              <TextField
                value={secret}
                inputMode="numeric"
                maxLength={8}
                autoComplete="off"
                autoFocus={mode === 'reset'}
                onChange={(e) => setSecret(e.target.value.replace(/\D/g, '').slice(0, 8))}
              />
            </Field>
          ) : (
            <Field label={mode === 'new' ? 'Password' : 'New password'} hint={strength}>
              <PasswordField value={secret} autoComplete="new-password" autoFocus={mode === 'reset'} onChange={(e) => setSecret(e.target.value)} />
            </Field>
          ))}
        {mode === 'edit' && user && (
          <>
            <SettingRow
              id="user-access"
              title="Can sign in"
              hint={user.active ? 'They can sell and sign in on this till.' : "They can't sign in until you switch this on."}
            >
              <Switch
                label="Can sign in"
                checked={user.active}
                disabled={user.id === me && user.active}
                onCheckedChange={(on) => (on ? onStart(user) : onStop(user))}
              />
            </SettingRow>
            <SettingRow title={linked ? 'PIN' : 'Password'} hint="Give them a new one if they forgot it.">
              <Button variant="secondary" size="s" onClick={() => onReset(user)}>
                {linked ? 'New PIN' : 'New password'}
              </Button>
            </SettingRow>
          </>
        )}
        {error && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </form>
    </Dialog>
  );
}

