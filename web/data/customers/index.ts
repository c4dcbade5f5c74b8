export * from './customers';
export * from './customOrders';
