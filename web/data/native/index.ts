export * from './transport';
export * from './invoke';
export * from './errors';
export * from './bridge';
export * from './driver';
export * from './connectivity';
export * from './scope';
export * from './shell';
