export * from './statements';
export * from './migrate';
export * from './ids';
