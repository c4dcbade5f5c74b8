// Saving the receipt as a text file: the save dialog in the desktop program, a download in a browser.
import { createNativeBridge, isInsideShell } from '../../../../data/native';
import type { ReceiptData } from './data';
import { receiptFileName, receiptText } from './text';

export type SaveResult = { saved: true; where: string | null } | { saved: false };

export async function saveReceipt(r: ReceiptData): Promise<SaveResult> {
  const name = receiptFileName(r.reference);
  const text = receiptText(r);
  if (isInsideShell()) {
    const path = await createNativeBridge().saveFileText(name, text, 'txt');
    return path ? { saved: true, where: path } : { saved: false };
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8;' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return { saved: true, where: null };
}
