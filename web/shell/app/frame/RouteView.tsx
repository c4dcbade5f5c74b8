// Draws what the address asks for, after the frame has decided who may see it.
import { Suspense } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { destinationFor, type RedirectInput } from '../routes';
import { screenFor, type ScreenMap } from '../screens';
import { InternetNotice, NoScreenYet, OnlineOnlyPage, ScreenLoading } from './notices';

export interface RouteViewProps extends RedirectInput {
  path: string;
  search: string;
  screens: ScreenMap;
}

export function RouteView({ path, search, screens, ...input }: RouteViewProps) {
  const dest = destinationFor(path, input);
  if (dest.kind === 'redirect') return <Navigate to={dest.to} replace />;
  if (dest.kind === 'online-only') return <OnlineOnlyPage title={dest.title} />;
  const { route } = dest.match;
  void search;
  const Screen = screenFor(screens, route.path, input.mode);
  let page = Screen ? (
    <Suspense fallback={<ScreenLoading />}>
      <Screen />
    </Suspense>
  ) : (
    <NoScreenYet title={route.title} />
  );
  if (route.notice && !(route.noticeLinkedOnly && input.mode === 'offline')) {
    page = <InternetNotice title={route.notice}>{page}</InternetNotice>;
  }
  // Matched again by the router only so screens can read their `:id` with useParams.
  return (
    <Routes>
      <Route path={route.path} element={page} />
      <Route path="*" element={page} />
    </Routes>
  );
}
