export * from './errors';
export * from './times';
export * from './http';
export * from './client';
export * from './readers';
export * from './movements';
export * from './endpoints';
