export * from './vocabulary';
export * from './periods';
export * from './figures';
export * from './endOfDay';
export * from './load';
export * from './exports';
export * from './glance';
