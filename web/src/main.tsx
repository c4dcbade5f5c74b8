import './boot';
import '@fontsource/dm-mono/500.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from '../shell/app/Root';
import { AccountMenu } from '../shell/app/lock';
import { SyncStatusItem } from '../shell/app/sync-status';
import { screens, wholeWindowScreens } from './screens';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root
      screens={screens}
      door={wholeWindowScreens}
      status={<SyncStatusItem />}
      account={(slot) => <AccountMenu {...slot} />}
    />
  </StrictMode>,
);
