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
import { customerDisplay, screens, wholeWindowScreens } from './screens';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root screens={screens} door={wholeWindowScreens} customerDisplay={customerDisplay} />
  </StrictMode>,
);
