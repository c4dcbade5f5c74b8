export * from './values';
export * from './numbers';
export * from './bidi';
export * from './later';
