export const STORE_KEY_MISSING =
  'This computer does not have the key to open your store. Enter your recovery code, or restore a backup.';

export class StoreKeyMissingError extends Error {
  constructor(message = STORE_KEY_MISSING) {
    super(message);
    this.name = 'StoreKeyMissingError';
  }
}

export type StoreOpenKind = 'wrong-key' | 'not-a-store' | 'other';

export class StoreOpenError extends Error {
  constructor(
    message: string,
    readonly kind: StoreOpenKind,
  ) {
    super(message);
    this.name = 'StoreOpenError';
  }
}

export type RestoreKind = 'passphrase' | 'not-a-store' | 'failed';

export class RestoreError extends Error {
  constructor(
    message: string,
    readonly kind: RestoreKind,
  ) {
    super(message);
    this.name = 'RestoreError';
  }
}

// A step of the set-up wizard refused its input; `fields` holds the message under each field.
export class SetupError extends Error {
  constructor(
    message: string,
    readonly fields: Record<string, string> = {},
  ) {
    super(message);
    this.name = 'SetupError';
  }
}
