export * from './summary';
export * from './store';
export * from './shifts';
export * from './commands';
