// Files saved without a dialog go to the Downloads folder. Inside the desktop program the program
// writes the file itself and answers with its path, so nothing is reported saved before it is on disk.
import { invokeCommand, isInsideShell } from '../../../data/native';
import { downloadBlob } from '../../ui';

export async function saveToDownloads(name: string, contents: string, type = 'text/csv;charset=utf-8;'): Promise<string | null> {
  if (isInsideShell()) {
    const path = await invokeCommand('save_to_downloads', { name, contents });
    if (typeof path !== 'string' || path === '') throw new Error('Nothing was saved.');
    return path;
  }
  downloadBlob(new Blob([contents], { type }), name);
  return null;
}
