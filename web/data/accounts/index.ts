export * from './rules';
export * from './timing';
export * from './accounts';
export * from './users';
