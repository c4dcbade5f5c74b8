export * from './errors';
export * from './plan';
export * from './link';
export * from './switch';
export * from './account';
export * from './wizard';
