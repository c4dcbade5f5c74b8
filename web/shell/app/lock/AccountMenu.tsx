// The account button at the foot of the sidebar and its menu, for both kinds of store.
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Button, Dialog, Icon, Menu, MenuItem, MenuSeparator, cx } from '../../ui';
import { useOperator } from '../operator/OperatorProvider';
import { useShift } from '../shift';
import { useStore } from '../store/context';
import { useOptionalAppLock } from './AppLockProvider';
import styles from './AccountMenu.module.css';
import { SwitchAccountDialog, Avatar } from './SwitchAccountDialog';
import { roleWord } from './texts';

export const SHORTCUTS_EVENT = 'vorna:shortcuts';

export interface AccountMenuProps {
  collapsed: boolean;
  onSignOut: () => void;
  businessName: string | null;
  settingsItems: ReadonlyArray<{ to: string; label: string }>;
}

export function AccountMenu({ collapsed, onSignOut, businessName, settingsItems }: AccountMenuProps) {
  const store = useStore();
  const op = useOperator();
  const shift = useShift();
  const lock = useOptionalAppLock();
  const navigate = useNavigate();
  const [askSignOut, setAskSignOut] = useState(false);
  const [switching, setSwitching] = useState(false);
  const offline = store.mode === 'offline';
  const operator = op.operator;
  const staff = useMemo(() => op.locals.filter((l) => l.active), [op.locals]);
  if (!operator) return null;

  const role = roleWord(operator.role);
  const label = `Signed in: ${operator.name} · ${role}. Account and settings`;
  const storeName = store.install?.store?.name || businessName;
  const headLine = storeName ? `${role} · ${storeName}` : role;

  const button = (
    <button type="button" className={cx(styles.button, collapsed && styles.collapsed)} aria-label={label}>
      <Avatar name={operator.name} />
      {!collapsed && (
        <span className={styles.text}>
          <span className={styles.name}>{operator.name}</span>
          <span className={styles.role}>{role}</span>
        </span>
      )}
      {!collapsed && (
        <span className={styles.unfold}>
          <Icon name="UnfoldMore" size={16} />
        </span>
      )}
    </button>
  );

  const menu = (
    <Menu trigger={button} tip={collapsed ? operator.name : undefined} side="right" align="end" offset={22} width="16rem" aria-label="Account and settings">
      <div className={styles.head}>
        <Avatar name={operator.name} />
        <span className={styles.text}>
          <span className={styles.name}>{operator.name}</span>
          <span className={styles.role}>{headLine}</span>
        </span>
      </div>
      <MenuSeparator />
      {offline ? (
        <>
          <MenuItem icon="UserSwitch" onSelect={() => setAskSignOut(true)}>
            Switch user
          </MenuItem>
          <MenuItem icon="LockTill" onSelect={() => store.lockNow()}>
            Lock the till
          </MenuItem>
          <MenuSeparator />
        </>
      ) : staff.length > 0 && lock ? (
        <>
          <MenuItem icon="UserSwitch" onSelect={() => shift.guardLeave('switch', () => setSwitching(true))}>
            Switch account
          </MenuItem>
          <MenuSeparator />
        </>
      ) : null}
      <MenuItem icon="Keyboard" hint={<kbd className={styles.key}>?</kbd>} onSelect={() => window.dispatchEvent(new Event(SHORTCUTS_EVENT))}>
        Keyboard shortcuts
      </MenuItem>
      {settingsItems.length > 0 && (
        <MenuItem icon="Settings" onSelect={() => navigate(settingsItems[0].to)}>
          Settings
        </MenuItem>
      )}
      <MenuSeparator />
      <MenuItem icon="LogOut" destructive onSelect={() => (offline ? setAskSignOut(true) : onSignOut())}>
        Sign out
      </MenuItem>
    </Menu>
  );

  return (
    <>
      {menu}
      <Dialog
        open={askSignOut}
        onClose={() => setAskSignOut(false)}
        width={380}
        title="Sign out?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setAskSignOut(false)}>
              Stay signed in
            </Button>
            <Button
              tone="destructive"
              autoFocus
              data-modal-body=""
              onClick={() => {
                setAskSignOut(false);
                shift.guardLeave('switch', () => store.signOut());
              }}
            >
              Sign out
            </Button>
          </>
        }
      >
        <p className={styles.body}>
          {operator.name} will be signed out. A sale in progress is saved and will be here when {operator.name} signs back in.
        </p>
      </Dialog>
      {lock && <SwitchAccountDialog open={switching} onClose={() => setSwitching(false)} />}
    </>
  );
}
