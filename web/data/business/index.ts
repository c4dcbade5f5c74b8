export * from './business';
export * from './team';
export * from './permissions';
export * from './account';
