export * from './csv';
export * from './exports';
export * from './text';
