import { useEffect, useState } from 'react';
import { errorText } from '../data/native/errors';
import { invokeCommand } from '../data/native/invoke';

interface AppInfo {
  version: string;
  buildDate: string;
  platform: string;
  dataDir: string;
}

export function App() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invokeCommand('app_info')
      .then((answer) => live && setInfo(answer as AppInfo))
      .catch((e: unknown) => live && setFailure(errorText(e)));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main style={{ fontFamily: 'system-ui, sans-serif', padding: 32 }}>
      <h1>Vorna Desktop</h1>
      {info && (
        <dl data-testid="app-info">
          <dt>Version</dt>
          <dd data-testid="app-version">{info.version}</dd>
          <dt>Built</dt>
          <dd data-testid="app-build-date">{info.buildDate}</dd>
          <dt>Platform</dt>
          <dd data-testid="app-platform">{info.platform}</dd>
          <dt>Data folder</dt>
          <dd data-testid="app-data-dir">{info.dataDir}</dd>
        </dl>
      )}
      {failure && <p role="alert">{failure}</p>}
    </main>
  );
}
