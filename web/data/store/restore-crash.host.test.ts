// A restore over the store this computer has, killed at every point where it changes something
// (the walk is in restore-crash.test-support.ts; the fresh copy's walk runs in a file beside this).
import { restoreKilledPartWay } from './restore-crash.test-support';

restoreKilledPartWay('over the store this computer has', false);
