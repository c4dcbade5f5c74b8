// The roles that decide what team members may see and do.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { rolesApi } from '../../data/cloud';
import {
  accessSummary,
  groupAllTicked,
  peopleText,
  permissionGroups,
  rolesOf,
  sameSet,
  toggleGroup,
  type CloudRole,
} from '../../data/business';
import { PageLayout } from '../../shell/app';
import {
  Button,
  Checkbox,
  Dialog,
  EmptyBlock,
  Field,
  ListRow,
  PageActionButton,
  SaveBar,
  SettingRow,
  SettingsPage,
  SettingsSection,
  SkeletonRows,
  TextField,
} from '../../shell/ui';
import styles from '../settings.module.css';
import { CloudList } from './CloudList';
import { done, failed } from './common';

const NEW_ROLE_TICKS = ['business:view'];

function RoleEditor({ role, onDone }: { role: CloudRole | null; onDone: () => void }) {
  const qc = useQueryClient();
  const perms = useQuery({ queryKey: ['permissions'], queryFn: () => rolesApi.permissions(), retry: 1 });
  const groups = useMemo(() => permissionGroups(perms.isError ? [] : perms.data), [perms.data, perms.isError]);
  const startTicks = role ? role.permissions : NEW_ROLE_TICKS;
  const [name, setName] = useState(role?.name ?? '');
  const [ticked, setTicked] = useState<string[]>([...startTicks]);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [busyDelete, setBusyDelete] = useState(false);
  const changed = !role || name !== role.name || !sameSet(ticked, role.permissions);

  const save = async () => {
    setSaving(true);
    const body = { name: name.trim(), permission_ids: ticked, permissions: ticked };
    try {
      if (role) await rolesApi.update(role.id, { name: body.name, permissions: ticked, permission_ids: ticked });
      else await rolesApi.create(body);
      await qc.invalidateQueries({ queryKey: ['roles'] });
      done(role ? 'Role saved' : 'Role created');
      onDone();
    } catch (e) {
      failed(e, role ? "Couldn't save the role. Try again." : "Couldn't create the role. Try again.");
    } finally {
      setSaving(false);
    }
  };
  const discard = () => {
    if (!role) return onDone();
    setName(role.name);
    setTicked([...role.permissions]);
  };
  const remove = async () => {
    if (!role) return;
    setBusyDelete(true);
    try {
      await rolesApi.delete(role.id);
      await qc.invalidateQueries({ queryKey: ['roles'] });
      done('Role deleted');
      setDeleting(false);
      onDone();
    } catch (e) {
      failed(e, "Couldn't delete the role. Try again.");
    } finally {
      setBusyDelete(false);
    }
  };
  const tick = (id: string, on: boolean) => setTicked((t) => (on ? (t.includes(id) ? t : [...t, id]) : t.filter((x) => x !== id)));

  return (
    <PageLayout title={role ? role.name || 'Role' : 'New role'}>
      <SettingsPage>
        <div>
          <Button variant="ghost" size="compact" icon="ArrowLeft" onClick={onDone}>
            Roles
          </Button>
        </div>
        <SettingsSection>
          <Field label="Role name">
            <TextField required autoFocus={!role} value={name} placeholder="e.g. Inventory manager" onChange={(e) => setName(e.target.value)} />
          </Field>
        </SettingsSection>
        {perms.isPending ? (
          <SkeletonRows rows={4} />
        ) : (
          groups.map((g) => {
            const all = groupAllTicked(ticked, g);
            return (
              <SettingsSection key={g.key} find={`permissions-${g.key}`}>
                <div className={styles.groupHead}>
                  <h2 className={styles.groupTitle}>{g.heading}</h2>
                  <Button variant="ghost" size="compact" onClick={() => setTicked((t) => toggleGroup(t, g))} aria-label={`${all ? 'Clear all' : 'Select all'} ${g.heading}`}>
                    {all ? 'Clear all' : 'Select all'}
                  </Button>
                </div>
                <div className={styles.tickGrid}>
                  {g.entries.map((p) => (
                    <Checkbox key={p.id} label={p.description} checked={ticked.includes(p.id)} onCheckedChange={(on) => tick(p.id, on)} />
                  ))}
                </div>
              </SettingsSection>
            );
          })
        )}
        {role && (
          <SettingsSection>
            <SettingRow title="Delete this role" hint="People with this role lose what it lets them do.">
              <Button variant="secondary" tone="destructive" onClick={() => setDeleting(true)}>
                Delete role
              </Button>
            </SettingRow>
          </SettingsSection>
        )}
      </SettingsPage>
      <SaveBar show={changed} busy={saving} canSave={name.trim() !== ''} onSave={() => void save()} onDiscard={discard} />
      <Dialog
        open={deleting}
        onClose={() => setDeleting(false)}
        width={400}
        title="Delete this role?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setDeleting(false)}>
              Keep it
            </Button>
            <Button tone="destructive" busy={busyDelete} onClick={() => void remove()}>
              {busyDelete ? 'Deleting...' : 'Delete role'}
            </Button>
          </>
        }
      >
        <p>People with this role lose what it lets them do.</p>
      </Dialog>
    </PageLayout>
  );
}

export function RolesPage() {
  const roles = useQuery({ queryKey: ['roles'], queryFn: async () => rolesOf(await rolesApi.list()) });
  const [editing, setEditing] = useState<{ role: CloudRole | null } | null>(null);
  if (editing) return <RoleEditor key={editing.role?.id ?? 'new'} role={editing.role} onDone={() => setEditing(null)} />;
  const newRole = () => setEditing({ role: null });
  return (
    <PageLayout
      title="Roles"
      actions={
        <PageActionButton icon="Plus" onClick={newRole}>
          New role
        </PageActionButton>
      }
    >
      <SettingsPage>
        <CloudList
          query={roles}
          noun="the roles"
          label="Roles"
          empty={
            <EmptyBlock
              icon="Users"
              title="No roles yet"
              description="Add a role to decide what cashiers and managers can do."
              action={<Button onClick={newRole}>New role</Button>}
            />
          }
        >
          {(r) => (
            <ListRow
              key={r.id}
              title={r.name}
              meta={accessSummary(r.permissions.length)}
              state={<span className={styles.muted}>{peopleText(r.assigned_operators)}</span>}
              label={r.name}
              onClick={() => setEditing({ role: r })}
            />
          )}
        </CloudList>
      </SettingsPage>
    </PageLayout>
  );
}
