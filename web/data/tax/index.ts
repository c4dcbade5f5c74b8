export * from './fraction';
export * from './tax';
export * from './store';
