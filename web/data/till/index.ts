export * from './drafts';
export * from './productView';
