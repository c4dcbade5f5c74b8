// Receipt references: short enough to read out at the till, unique per device through the sequence.

// "D" and the first four letters or digits of the device id, upper-cased.
export function deviceRef(deviceId: string): string {
  const chars = String(deviceId ?? '').replace(/[^A-Za-z0-9]/g, '');
  return `D${chars.slice(0, 4).toUpperCase()}`;
}

export function receiptRef(deviceRefText: string, seq: number): string {
  return `${deviceRefText}-${seq}`;
}
