export * from './values';
export * from './numbers';
