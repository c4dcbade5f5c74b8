// A list the business keeps in the cloud, as the business pages show it: rows while it loads, a
// retry when the cloud could not be read, the page's own empty block when there is nothing yet.
import type { UseQueryResult } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { LoadErrorBlock, SettingsList, SkeletonRows } from '../../shell/ui';

export function CloudList<T>({
  query,
  noun,
  label,
  empty,
  children,
}: {
  query: UseQueryResult<T[]>;
  /** Ends "Could not load …" when the read fails. */
  noun: string;
  label: string;
  empty: ReactNode;
  children: (item: T) => ReactNode;
}) {
  if (query.isPending) return <SkeletonRows rows={3} state />;
  if (query.isError) return <LoadErrorBlock noun={noun} retry={() => query.refetch()} />;
  const list = query.data ?? [];
  if (list.length === 0) return <>{empty}</>;
  return <SettingsList label={label}>{list.map(children)}</SettingsList>;
}
