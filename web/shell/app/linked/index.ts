export { SyncProvider, useSync, defaultSyncContext, type SyncContextValue, type SyncProviderProps } from './SyncProvider';
export { NEEDS_INTERNET_ONCE, ReplicaHost, replicaNames, type ReplicaDeps, type SyncPhase } from './replica';
