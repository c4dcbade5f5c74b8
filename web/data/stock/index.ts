export * from './movements';
export * from './queries';
export * from './commands';
