// A restore beside the store this computer has, as a fresh copy, killed at every point where it
// changes something (the walk is in restore-crash.test-support.ts).
import { restoreKilledPartWay } from './restore-crash.test-support';

restoreKilledPartWay('beside it, as a fresh copy', true);
