export * from './money';
export * from './cart';
export * from './returns';
export * from './promotions';
