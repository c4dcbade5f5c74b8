export * from './movements';
export * from './queries';
