// The settings column: its heading, the search over pages and single settings, and the pages the
// person may see, grouped by section.
import { useMemo, useState, type KeyboardEvent } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { SearchField } from '../../ui';
import type { NavItem, StoreMode } from '../routes';
import { searchSettings, type SearchHit } from './settingsSearch';
import styles from './SettingsNav.module.css';

export interface SettingsNavProps {
  items: NavItem[];
  path: string;
  mode: StoreMode;
}

interface Section {
  name: string;
  items: NavItem[];
}

function sectionsOf(items: NavItem[]): Section[] {
  const out: Section[] = [];
  for (const item of items) {
    const name = item.section ?? '';
    let s = out.find((x) => x.name === name);
    if (!s) out.push((s = { name, items: [] }));
    s.items.push(item);
  }
  return out;
}

export function SettingsNav({ items, path, mode }: SettingsNavProps) {
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const searching = query.trim() !== '';
  const hits = useMemo<SearchHit[]>(() => (searching ? searchSettings(query, items, mode) : []), [searching, query, items, mode]);
  const shownItems = searching ? hits.map((h) => h.item) : items;
  const sections = sectionsOf(shownItems);
  const current = items.filter((i) => path === i.to || path.startsWith(i.to + '/')).sort((a, b) => b.to.length - a.to.length)[0];

  const go = (to: string) => {
    setQuery('');
    navigate(to);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && query) {
      e.preventDefault();
      e.stopPropagation();
      setQuery('');
    } else if (e.key === 'Enter' && hits.length) {
      e.preventDefault();
      const first = hits[0];
      go(!first.pageMatches && first.spots.length ? first.spots[0].to : first.item.to);
    }
  };

  return (
    <div className={styles.nav}>
      <h2 className={styles.heading}>Settings</h2>
      <SearchField
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder="Search settings"
        aria-label="Search settings"
        size="compact"
      />
      {searching && hits.length === 0 && <p className={styles.none}>No setting matches “{query.trim()}”.</p>}
      {sections.map((section) => (
        <div key={section.name} className={styles.section}>
          {section.name && <div className={styles.sectionName}>{section.name}</div>}
          {section.items.map((item) => {
            const hit = hits.find((h) => h.item === item);
            return (
              <div key={item.to + item.label}>
                <Link
                  to={item.to}
                  className={styles.link}
                  aria-current={!searching && current === item ? 'page' : undefined}
                  onClick={() => setQuery('')}
                >
                  {item.label}
                </Link>
                {hit?.spots.map((spot) => (
                  <Link key={spot.to} to={spot.to} className={styles.spot} onClick={() => setQuery('')}>
                    {spot.title}
                  </Link>
                ))}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
