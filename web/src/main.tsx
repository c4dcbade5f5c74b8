import './boot';
import './early';
import '@fontsource/dm-mono/500.css';
import '@fontsource/manrope/400.css';
import '@fontsource/manrope/500.css';
import '@fontsource/manrope/600.css';
import './naira.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from '../shell/app/Root';
import { untilStarted } from '../shell/app/store/early';
import { customerDisplay, screens, wholeWindowScreens } from './screens';

// Past this, the page draws its loading screen rather than wait longer for the start's answer.
// A page of the test bundle may wait as long as it likes, to check what is drawn first whatever
// the machine's load.
const START_WAIT_MS = 300;
const startWait = (__VORNA_TEST_BUILD__ && (window as { __vornaStartWait?: number }).__vornaStartWait) || START_WAIT_MS;

void untilStarted(startWait).then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root screens={screens} door={wholeWindowScreens} customerDisplay={customerDisplay} />
    </StrictMode>,
  ),
);
