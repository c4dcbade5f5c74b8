export * from './values';
export * from './bidi';
export * from './later';
