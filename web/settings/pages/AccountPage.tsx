// Who is signed in on this computer, and the way to hand it over.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { PageLayout, useStore } from '../../shell/app';
import { useSync } from '../../shell/app/linked';
import { useOperator } from '../../shell/app/operator';
import { useOptionalAuth } from '../../shell/app/session';
import { useShift } from '../../shell/app/shift';
import { Button, DetailGrid, Dialog, SettingRow, SettingsPage, SettingsSection, showToast } from '../../shell/ui';
import styles from '../settings.module.css';

export function roleName(role: unknown): string {
  const raw = typeof role === 'string' ? role : role && typeof role === 'object' ? String((role as { name?: unknown }).name ?? '') : '';
  const words = raw.replace(/[_-]+/g, ' ').trim();
  return words ? words.charAt(0).toUpperCase() + words.slice(1).toLowerCase() : '';
}

export function AccountPage() {
  const store = useStore();
  const auth = useOptionalAuth();
  const op = useOperator();
  const sync = useSync();
  const shift = useShift();
  const [asking, setAsking] = useState(false);
  const offline = store.mode === 'offline';
  const info = useQuery({ queryKey: ['app-info'], queryFn: () => store.native.appInfo(), staleTime: Infinity, retry: false });

  const person = offline ? store.user : (op.operator ?? null);
  const cloudUser = auth?.user ?? null;
  const name = person?.name || cloudUser?.name || cloudUser?.email || '—';
  const role = roleName(person?.role ?? cloudUser?.role);
  const items = [{ term: 'Name', value: name }];
  if (role) items.push({ term: 'Role', value: role });
  if (!offline && auth?.business?.name) items.push({ term: 'Business', value: auth.business.name });

  const pending = sync.status?.pending ?? 0;
  const signOut = () => {
    setAsking(false);
    if (offline) {
      store.signOut();
      showToast('Signed out', 'success');
    } else {
      void auth?.logout();
      showToast('Signed out. Your unsent changes stay on this computer.', 'success');
    }
  };
  const leave = () =>
    shift.guardLeave(offline ? 'switch' : 'signout', () => {
      if (!offline && pending > 0) setAsking(true);
      else signOut();
    });
  const version = (info.data as { version?: string } | undefined)?.version;

  return (
    <PageLayout title="Account">
      <SettingsPage>
        <SettingsSection>
          <DetailGrid items={items} />
        </SettingsSection>
        <SettingsSection>
          {offline ? (
            <SettingRow title="Switch user" hint="Hand this computer to someone else; they sign in with their PIN.">
              <Button variant="secondary" onClick={leave}>
                Switch user
              </Button>
            </SettingRow>
          ) : (
            <SettingRow title="Sign out" hint="Unsent changes stay on this computer and are sent after you sign in again.">
              <Button variant="secondary" onClick={leave}>
                Sign out
              </Button>
            </SettingRow>
          )}
        </SettingsSection>
        {version && <p className={styles.foot}>Vorna desktop {version}</p>}
      </SettingsPage>
      <Dialog
        open={asking}
        onClose={() => setAsking(false)}
        width={420}
        title="Sign out with unsent changes?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setAsking(false)}>
              Stay signed in
            </Button>
            <Button onClick={signOut}>Sign out</Button>
          </>
        }
      >
        <p>
          {pending} {pending === 1 ? 'change has' : 'changes have'} not reached Vorna yet. They stay safe on this computer and are sent after you sign
          in again. Signing in needs an internet connection.
        </p>
      </Dialog>
    </PageLayout>
  );
}
