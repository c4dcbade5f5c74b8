export * from './context';
export { StoreProvider } from './StoreProvider';
export { createQueryClient, retryDelay, scopedHash, shouldRetry } from './query';
