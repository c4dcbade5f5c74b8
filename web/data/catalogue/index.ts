export * from './records';
export * from './period';
export * from './sync-state';
export * from './service';
export * from './hooks';
export * from './quit';
export * from './codes';
