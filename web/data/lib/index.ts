export * from './values';
export * from './bidi';
