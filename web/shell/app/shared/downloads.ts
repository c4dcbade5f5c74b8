// Files saved without a dialog go to the Downloads folder. Inside the desktop program the program
// writes the file itself and answers with its path, so nothing is reported saved before it is on disk.
import { invokeCommand, isInsideShell } from '../../../data/native';
import { bytesToBase64, shellFetch } from '../../native';
import { downloadBlob, downloadImage, pictureFileName, pictureHref } from '../../ui';

export async function saveToDownloads(name: string, contents: string, type = 'text/csv;charset=utf-8;'): Promise<string | null> {
  if (isInsideShell()) {
    const path = await invokeCommand('save_to_downloads', { name, contents });
    if (typeof path !== 'string' || path === '') throw new Error('Nothing was saved.');
    return path;
  }
  downloadBlob(new Blob([contents], { type }), name);
  return null;
}

// The bytes of a picture: a data address is read here, a picture on the web is fetched.
async function pictureBytes(href: string): Promise<Uint8Array> {
  const data = /^data:([^,]*),(.*)$/s.exec(href);
  if (data) {
    if (/;base64$/i.test(data[1])) return Uint8Array.from(atob(data[2].replace(/\s+/g, '')), (c) => c.charCodeAt(0));
    return new TextEncoder().encode(decodeURIComponent(data[2]));
  }
  const answer = await shellFetch(href);
  if (!answer.ok) throw new Error(`The picture could not be fetched (${answer.status}).`);
  return new Uint8Array(await answer.arrayBuffer());
}

// A picture (an address, or SVG markup) saved to the Downloads folder under the name with its own
// extension. The desktop window refuses to open a data address, so a page download of one saved
// nothing while the shop was told it had: the program writes the bytes itself and answers with the
// path once the file is there.
export async function savePictureToDownloads(source: string, name: string): Promise<string | null> {
  if (!isInsideShell()) {
    downloadImage(source, name);
    return null;
  }
  const href = pictureHref(source);
  const bytes = await pictureBytes(href);
  const path = await invokeCommand('save_to_downloads', { name: pictureFileName(name, href), contentsBase64: bytesToBase64(bytes) });
  if (typeof path !== 'string' || path === '') throw new Error('Nothing was saved.');
  return path;
}
