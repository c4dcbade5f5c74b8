export {
  OperatorProvider,
  useOperator,
  defaultOperatorContext,
  holderHasNoPin,
  SIGN_IN_FIRST,
  STORE_NOT_READY,
  WRONG_PIN,
  type OperatorContextValue,
  type OperatorProviderProps,
  type OperatorRecord,
  type OperatorResult,
} from './OperatorProvider';
export { holderRole, userPermissions, type BusinessRead } from './holder';
export { operatorStorageKey, readStoredOperator, removeStoredOperator } from './storage';
