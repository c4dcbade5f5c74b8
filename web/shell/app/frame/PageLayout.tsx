// Every page's frame: a header that sticks while the content scrolls under it, with Back, the
// title and the page's own actions; inside the settings pages, the settings column beside it.
import { useState, type ReactNode, type UIEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { IconButton } from '../../ui';
import styles from './PageLayout.module.css';
import { useSettingsFrame } from './settingsFrame';

export interface PageLayoutProps {
  title?: ReactNode;
  subtitle?: ReactNode;
  // Right-hand header content (buttons, menus).
  actions?: ReactNode;
  showBack?: boolean;
  // Settings pages only: let the content use the full width of the column.
  wide?: boolean;
  children?: ReactNode;
}

export function PageLayout({ title, subtitle, actions, showBack, wide, children }: PageLayoutProps) {
  const navigate = useNavigate();
  const [scrolled, setScrolled] = useState(false);
  const settings = useSettingsFrame();
  const onScroll = (e: UIEvent<HTMLDivElement>) => setScrolled(e.currentTarget.scrollTop > 0);
  const header = (
    <header className={styles.header} data-sticky={settings ? undefined : ''} data-scrolled={scrolled ? '' : undefined}>
      {showBack && (
        <IconButton label="Back" icon="ArrowLeft" round outlined onClick={() => navigate(-1)} />
      )}
      <div className={styles.titles}>
        {title != null && (
          <h1 className={styles.title} title={typeof title === 'string' ? title : undefined}>
            <span className={styles.clamp}>{title}</span>
          </h1>
        )}
        {subtitle != null && <div className={styles.subtitle}>{subtitle}</div>}
      </div>
      {actions != null && (
        <div className={styles.actions} data-keep-clear>
          {actions}
        </div>
      )}
    </header>
  );
  if (settings) {
    return (
      <div className={styles.scroll} onScroll={onScroll} data-page="">
        <div className={styles.settingsRow}>
          <aside className={styles.settingsNav}>{settings.nav}</aside>
          <div className={styles.settingsContent} data-wide={wide ? '' : undefined}>
            {header}
            <div className={styles.body}>{children}</div>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className={styles.scroll} onScroll={onScroll} data-page="">
      {header}
      <div className={styles.body}>{children}</div>
    </div>
  );
}
