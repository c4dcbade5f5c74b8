export * from './data';
export * from './text';
export * from './settings';
export { useLocalRecord } from './hooks';
export { printReceipt, printCss, PRINT_ID, stockPrintFaces } from './print';
export { saveReceipt, type SaveResult } from './save';
export { ReceiptView } from './ReceiptView';
export { CustomerPicker, type PickedCustomer } from './CustomerPicker';
