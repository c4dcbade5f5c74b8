export * from './policy';
export * from './runner';
export * from './scheduler';
