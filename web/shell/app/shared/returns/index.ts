export { ReturnDialog, planOf, REASONS, type ReturnDialogProps } from './ReturnDialog';
export { useApprovers, type Approvers, type ApproveResult } from './useApprovers';
