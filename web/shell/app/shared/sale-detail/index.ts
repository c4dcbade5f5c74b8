export { SaleDetail, SyncBadge, detailStatusWord, saleStatusWord, saleTitle, useSale, type SaleDetailProps, type SaleSyncBadge } from './SaleDetail';
