import './boot';
import './early';
import '@fontsource/dm-mono/500.css';
import '@fontsource/manrope/400.css';
import '@fontsource/manrope/500.css';
import '@fontsource/manrope/600.css';
import './naira.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { untilStarted } from '../shell/app/store/early';

// Past this, the page draws its loading screen rather than wait longer for the start's answer.
// A page of the test bundle may wait as long as it likes, to check what is drawn first whatever
// the machine's load.
const START_WAIT_MS = 300;
const startWait = (__VORNA_TEST_BUILD__ && (window as { __vornaStartWait?: number }).__vornaStartWait) || START_WAIT_MS;

// The screens' code is evaluated as a module of its own rather than as part of this one. A
// browser that captures the script's stack (devtools attached, as under the test runner) then
// re-reads only this short module when the first call goes out, not the whole program.
void import('./app').then(({ App }) =>
  untilStarted(startWait).then(() =>
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  ),
);
