export { SaleDetail, SALE_NOT_FOUND, SyncBadge, detailStatusWord, saleStatusWord, saleTitle, useSale, type SaleDetailParts, type SaleDetailProps, type SaleSyncBadge } from './SaleDetail';
