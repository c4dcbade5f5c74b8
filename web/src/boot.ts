// Runs before any other module of the page: the data core decides at load whether it is inside
// a shell, so the channel has to be in place first.
import './mark';
import { installShell } from '../shell/native';

installShell();
