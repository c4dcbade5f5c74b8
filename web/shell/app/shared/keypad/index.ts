export * from './reducer';
export { NumberKeypad, type NumberKeypadProps, type KeypadCheck, type KeypadStatus } from './NumberKeypad';
export { ScreenKeyboard, type ScreenKey } from './ScreenKeyboard';
