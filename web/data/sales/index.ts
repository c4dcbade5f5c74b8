export * from './sql';
export * from './queries';
export * from './report';
export * from './folds';
