export * from './roles';
export * from './approval';
export * from './guard';
