export * from './vocabulary';
export * from './order';
