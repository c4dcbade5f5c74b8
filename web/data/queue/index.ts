export * from './plan-error';
export * from './types';
export * from './registry';
export * from './refs';
export * from './enqueue';
