export * from './engine-ops';
export * from './transport';
export * from './client';
export * from './device';
export * from './protocol';
export * from './runner';
export * from './scheduler';
export * from './linked';
