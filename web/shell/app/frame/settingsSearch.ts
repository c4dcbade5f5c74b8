// The settings navigation's search, over the pages the person may see.
import { pageMatches, spotLink, spotsFor } from '../../ui';
import type { NavItem, StoreMode } from '../routes';

export interface SearchHit {
  item: NavItem;
  pageMatches: boolean;
  spots: Array<{ title: string; to: string }>;
}

export function searchSettings(query: string, items: NavItem[], mode: StoreMode): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const item of items) {
    const page = { path: item.to, label: item.label, section: item.section ?? '' };
    const matches = pageMatches(query, page);
    const spots = spotsFor(query, page, mode).map((s) => ({ title: s.title, to: spotLink(s) }));
    if (matches || spots.length) hits.push({ item, pageMatches: matches, spots });
  }
  return hits;
}
