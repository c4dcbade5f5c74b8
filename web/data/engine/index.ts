export * from './types';
export * from './apply';
export * from './invalidation';
export * from './engine';
export * from './context';
export * from './errors';
export * from './commands';
