// The navigation column at the left of every page.
import type { MouseEvent, ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { Icon, IconButton, ScrollArea, Tooltip, type IconName } from '../../ui';
import { currentNavItem, SETTINGS_GROUP, type NavGroup } from '../routes';
import styles from './Sidebar.module.css';

export const SIDEBAR_WIDTH = 216;
export const SIDEBAR_COLLAPSED_WIDTH = 72;

export interface SidebarProps {
  businessName?: string | null;
  logo?: ReactNode;
  groups: NavGroup[];
  path: string;
  collapsed: boolean;
  onToggle: () => void;
  tillOnly?: boolean;
  // The sync status block (not in the till-only sidebar) and the account menu.
  status?: ReactNode;
  account?: ReactNode;
}

const INTERACTIVE = 'a, button, input, select, textarea, [role="menuitem"], [role="button"]';

export function Sidebar({ businessName, logo, groups, path, collapsed, onToggle, tillOnly, status, account }: SidebarProps) {
  const shown = groups.filter((g) => g.label !== SETTINGS_GROUP);
  const current = currentNavItem(path, shown.flatMap((g) => g.items));
  const name = businessName || 'Vorna';
  const expandOnClick = (e: MouseEvent<HTMLElement>) => {
    if (!collapsed) return;
    if (e.target instanceof Element && e.target.closest(INTERACTIVE)) return;
    onToggle();
  };
  return (
    <nav
      aria-label="Main"
      className={styles.sidebar}
      style={{ width: collapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH }}
      data-collapsed={collapsed ? '' : undefined}
      data-till-only={tillOnly ? '' : undefined}
      onClick={expandOnClick}
    >
      <div className={styles.top}>
        {collapsed ? (
          <Tooltip label="Expand sidebar" side="right">
            <button type="button" className={styles.logoButton} aria-label="Expand sidebar" onClick={onToggle}>
              {logo}
            </button>
          </Tooltip>
        ) : (
          <>
            <span className={styles.logo}>{logo}</span>
            <span className={styles.name} title={name}>
              {name}
            </span>
            <IconButton label="Collapse sidebar" tip="Collapse sidebar (⌘\)" icon="PanelLeftClose" size="s" onClick={onToggle} />
          </>
        )}
      </div>
      <ScrollArea fill fade className={styles.middle}>
        {shown.map((group, i) => (
          <div key={group.label ?? `group-${i}`} className={styles.group}>
            {group.label &&
              (collapsed ? <hr className={styles.rule} /> : <div className={styles.groupLabel}>{group.label}</div>)}
            {group.items.map((item) => {
              const here = current === item;
              const link = (
                <Link
                  to={item.to}
                  className={styles.item}
                  aria-current={here ? 'page' : undefined}
                  aria-label={collapsed ? item.label : undefined}
                >
                  <Icon name={item.icon as IconName} size={18} />
                  {!collapsed && <span className={styles.label}>{item.label}</span>}
                  {!collapsed && item.badge && <span className={styles.badge}>{item.badge}</span>}
                </Link>
              );
              return (
                <div key={item.to + item.label}>
                  {collapsed ? (
                    <Tooltip label={item.label} side="right">
                      {link}
                    </Tooltip>
                  ) : (
                    link
                  )}
                </div>
              );
            })}
          </div>
        ))}
      </ScrollArea>
      <div className={styles.bottom}>
        {!tillOnly && status}
        {account}
      </div>
    </nav>
  );
}
