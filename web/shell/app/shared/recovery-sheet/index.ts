export { RecoverySheet, type RecoverySheetProps } from './RecoverySheet';
export { NewRecoveryCodeDialog } from './NewRecoveryCodeDialog';
export * from './code';
