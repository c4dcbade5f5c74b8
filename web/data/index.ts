export * from './native';
export * from './schema';
export * from './engine';
