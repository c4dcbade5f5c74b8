// Runs before any other module of the page: the data core decides at load whether it is inside
// a shell, so the channel has to be in place first.
import { installShell } from '../shell/native';

// Where the start-up measurements begin: the page's own code has started.
performance.mark('vorna:script');
installShell();
