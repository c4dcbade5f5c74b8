// The people who sign in to the business with their own e-mail, and their roles.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { businessApi, rolesApi } from '../../data/cloud';
import {
  AddOutcomeUnknown,
  addMemberOnce,
  memberBody,
  memberComplete,
  memberLine,
  memberRoleId,
  membersOf,
  rolesOf,
  type CloudRole,
  type Member,
  type MemberForm,
} from '../../data/business';
import { PageLayout } from '../../shell/app';
import {
  Button,
  Dialog,
  EmptyBlock,
  Field,
  ListRow,
  PageActionButton,
  SelectField,
  SettingsPage,
  StatusBadge,
  TextField,
} from '../../shell/ui';
import styles from '../settings.module.css';
import { CloudList } from './CloudList';
import { done, failed } from './common';

const TEAM_KEY = ['business', 'operators'];

// E-mails whose add got no answer. Kept beyond the dialog (a lost connection may take the whole
// page away meanwhile), so trying the same person again first looks at the team.
const UNSURE_ADDS = new Set<string>();

function useRoles() {
  return useQuery({ queryKey: ['roles'], queryFn: async () => rolesOf(await rolesApi.list()) });
}

type RolesState = 'loading' | 'failed' | 'read';

// A new business has no roles at all; without a word the list would read "Loading roles..." for ever.
const NO_ROLES = 'No roles yet. Create one in Settings › Roles first.';

function rolesPlaceholder(state: RolesState): string {
  if (state === 'failed') return "The roles couldn't load";
  return state === 'read' ? NO_ROLES : 'Loading roles...';
}

function rolesState(q: { isError: boolean; isSuccess: boolean }): RolesState {
  return q.isError ? 'failed' : q.isSuccess ? 'read' : 'loading';
}

function MemberFields({ form, onChange, roles, rolesState: state }: { form: MemberForm; onChange: (f: MemberForm) => void; roles: CloudRole[]; rolesState: RolesState }) {
  const none = roles.length === 0;
  return (
    <div className={styles.stack}>
      <Field label="Name">
        <TextField autoFocus value={form.name} placeholder="e.g. Chika Eze" onChange={(e) => onChange({ ...form, name: e.target.value })} />
      </Field>
      <Field label="Email" hint="They sign in with this email, here and on the web dashboard.">
        <TextField type="email" value={form.email} placeholder="e.g. chika@example.com" onChange={(e) => onChange({ ...form, email: e.target.value })} />
      </Field>
      <Field label="Role" hint="The role decides what they can see and do. Settings › Roles lists them.">
        <SelectField
          value={none ? '' : form.role_id}
          disabled={none}
          placeholder={none ? rolesPlaceholder(state) : undefined}
          options={roles.map((r) => ({ value: r.id, label: r.name }))}
          onChange={(e) => onChange({ ...form, role_id: e.target.value })}
        />
      </Field>
    </div>
  );
}

function InviteDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const qc = useQueryClient();
  const roles = useRoles();
  const list = roles.data ?? [];
  const [form, setForm] = useState<MemberForm>({ name: '', email: '', role_id: '' });
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open && !form.role_id && list.length > 0) setForm((f) => ({ ...f, role_id: list[0].id }));
  }, [open, list, form.role_id]);
  const close = () => {
    setForm({ name: '', email: '', role_id: list[0]?.id ?? '' });
    onClose();
  };
  const add = async () => {
    if (!memberComplete(form) || busy) return;
    setBusy(true);
    try {
      await addMemberOnce(form, { add: (body) => businessApi.addOperator(body), list: () => businessApi.operators() }, UNSURE_ADDS);
      done(`${form.name} added`);
      close();
    } catch (e) {
      // A lost answer has nothing worth showing beyond the plain advice to try again.
      failed(e instanceof AddOutcomeUnknown ? null : e, "Couldn't add them. Try again.");
    } finally {
      setBusy(false);
      void qc.invalidateQueries({ queryKey: TEAM_KEY });
    }
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      width={440}
      title="Invite someone"
      footer={
        <Button disabled={!memberComplete(form)} busy={busy} onClick={() => void add()}>
          {busy ? 'Adding...' : 'Add'}
        </Button>
      }
    >
      <MemberFields form={form} onChange={setForm} roles={list} rolesState={rolesState(roles)} />
    </Dialog>
  );
}

type Confirm = 'switch' | 'remove' | null;

function MemberDialog({ member, onClose }: { member: Member | null; onClose: () => void }) {
  const qc = useQueryClient();
  const roles = useRoles();
  const list = roles.data ?? [];
  const start = (): MemberForm => ({ name: member?.name ?? '', email: member?.email ?? '', role_id: member ? memberRoleId(member.role, list) : '' });
  const [form, setForm] = useState<MemberForm>(start);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const startKey = JSON.stringify(start());
  // The roles may arrive after the dialog opened: fill in the member's role then, keeping any typing.
  const roleId = member ? memberRoleId(member.role, list) : '';
  useEffect(() => {
    if (roleId) setForm((f) => (f.role_id ? f : { ...f, role_id: roleId }));
  }, [roleId]);
  if (!member) return null;
  const name = member.name || member.email;
  const changed = JSON.stringify(form) !== startKey;
  const after = () => void qc.invalidateQueries({ queryKey: TEAM_KEY });

  const save = async () => {
    setBusy(true);
    try {
      await businessApi.updateOperator(member.id, memberBody(form));
      done('Saved');
      onClose();
    } catch (e) {
      failed(e, "Couldn't save. Try again.");
    } finally {
      setBusy(false);
      after();
    }
  };
  const flip = async () => {
    setBusy(true);
    try {
      if (member.active) await businessApi.deactivateOperator(member.id);
      else await businessApi.activateOperator(member.id);
      done(member.active ? `${name} switched off` : `${name} switched on`);
      setConfirm(null);
      onClose();
    } catch (e) {
      failed(e, "Couldn't change it. Try again.");
    } finally {
      setBusy(false);
      after();
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await businessApi.deleteOperator(member.id);
      done(`${name} removed`);
      setConfirm(null);
      onClose();
    } catch (e) {
      failed(e, "Couldn't remove them. Try again.");
    } finally {
      setBusy(false);
      after();
    }
  };

  return (
    <>
      <Dialog
        open={!confirm}
        onClose={onClose}
        width={440}
        title={name}
        footerStart={
          <div className={styles.buttons}>
            <Button variant="secondary" onClick={() => setConfirm('switch')}>
              {member.active ? 'Switch off' : 'Switch on'}
            </Button>
            <Button variant="ghost" tone="destructive" onClick={() => setConfirm('remove')}>
              Remove
            </Button>
          </div>
        }
        footer={
          <Button disabled={!memberComplete(form) || !changed} busy={busy && !confirm} onClick={() => void save()}>
            {busy && !confirm ? 'Saving...' : 'Save changes'}
          </Button>
        }
      >
        <MemberFields form={form} onChange={setForm} roles={list} rolesState={rolesState(roles)} />
      </Dialog>
      <Dialog
        open={confirm === 'switch'}
        onClose={() => setConfirm(null)}
        width={420}
        title={member.active ? `Switch off ${name}?` : `Switch on ${name}?`}
        footer={
          <>
            <Button variant="secondary" onClick={() => setConfirm(null)}>
              Cancel
            </Button>
            <Button busy={busy} onClick={() => void flip()}>
              {member.active ? 'Switch off' : 'Switch on'}
            </Button>
          </>
        }
      >
        <p>
          {member.active
            ? "They can't sign in until you switch them on again. Their past sales stay as they are."
            : 'They can sign in again with their email and password.'}
        </p>
      </Dialog>
      <Dialog
        open={confirm === 'remove'}
        onClose={() => setConfirm(null)}
        width={420}
        title={`Remove ${name}?`}
        footer={
          <>
            <Button variant="secondary" onClick={() => setConfirm(null)}>
              Keep them
            </Button>
            <Button tone="destructive" busy={busy} onClick={() => void remove()}>
              {busy ? 'Removing...' : 'Remove'}
            </Button>
          </>
        }
      >
        <p>They can no longer sign in or sell. Their past sales stay as they are. To stop them for a while, switch them off instead.</p>
      </Dialog>
    </>
  );
}

export function TeamPage() {
  const team = useQuery({ queryKey: TEAM_KEY, queryFn: async () => membersOf(await businessApi.operators()) });
  const roles = useRoles();
  const [inviting, setInviting] = useState(false);
  const [open, setOpen] = useState<Member | null>(null);
  const invite = (
    <PageActionButton icon="Plus" onClick={() => setInviting(true)}>
      Invite someone
    </PageActionButton>
  );
  return (
    <PageLayout title="Online team" actions={invite}>
      <SettingsPage>
        <CloudList
          query={team}
          noun="your team"
          label="Online team"
          empty={
            <EmptyBlock
              icon="Users"
              title="Nobody else signs in yet"
              description="Invite someone to give them their own email sign-in, here and on the web dashboard."
            />
          }
        >
          {(m) => (
            <ListRow
              key={m.id || m.email}
              title={m.name || '—'}
              meta={memberLine(m, roles.data ?? [])}
              state={<StatusBadge tone={m.active ? 'green' : 'grey'}>{m.active ? 'Active' : 'Off'}</StatusBadge>}
              label={m.name || m.email}
              onClick={() => setOpen(m)}
            />
          )}
        </CloudList>
      </SettingsPage>
      <InviteDialog open={inviting} onClose={() => setInviting(false)} />
      {open && <MemberDialog key={open.id} member={open} onClose={() => setOpen(null)} />}
    </PageLayout>
  );
}
