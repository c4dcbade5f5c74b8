// Runs second, once the channel is in place: the first native call goes out before the rest of
// the page's code is evaluated.
import { startEarly } from '../shell/app/store/early';

startEarly();
