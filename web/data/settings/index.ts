export * from './types';
export * from './kv';
export * from './settings';
export * from './api';
export * from './install';
