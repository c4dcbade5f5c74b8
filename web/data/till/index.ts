export * from './drafts';
export * from './productView';
export * from './totals';
