// The page's own code: the root with every area's screens. It is a chunk of its own, fetched
// beside the start-up code, so the first native call and React are under way while it arrives.
import { Root } from '../shell/app/Root';
import { customerDisplay, screens, wholeWindowScreens } from './screens';

export function App() {
  return <Root screens={screens} door={wholeWindowScreens} customerDisplay={customerDisplay} />;
}
