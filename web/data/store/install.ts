// The install record is kept with the settings; kept here for the callers that reach it through the store.
export { hasSetUpStore, installMode, updateInstall, type InstallMode } from '../settings/install';
