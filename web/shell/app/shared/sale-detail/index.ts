export { SaleDetail, saleStatusWord, saleTitle, useSale, type SaleDetailProps } from './SaleDetail';
