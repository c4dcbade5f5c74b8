// Adding a photo: uploaded to the cloud when the caller can, otherwise kept in the record as a data address.
import { sizeMb } from './format';

export const MiB = 1024 * 1024;
export const PHOTO_LIMIT = 5 * MiB;
export const DATA_ADDRESS_LIMIT = 1.5 * MiB;
export const LOCAL_LOGO_LIMIT = MiB;
export const UPLOAD_FOLDER = 'storefront-product-images';

/** The cloud half of an upload (POST "/inventory/upload" with fields file and folder), given by the caller. */
export type PhotoUploader = (file: File, folder: string) => Promise<{ url?: string | null; key?: string | null } | null | undefined>;

export interface UploadedPhoto {
  url: string;
  key: string;
  /** True when the picture is kept as a data address instead of a cloud address. */
  local: boolean;
}

/** Reads a file as "data:<type>;base64,…". */
export function readAsDataUrl(file: Blob): Promise<string> {
  if (typeof FileReader === 'undefined') {
    return file.arrayBuffer().then((buffer) => {
      const bytes = new Uint8Array(buffer);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return `data:${file.type || 'application/octet-stream'};base64,${btoa(binary)}`;
    });
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string' && reader.result) resolve(reader.result);
      else reject(new Error('Failed to read image file'));
    };
    reader.onerror = () => reject(new Error('File reading error'));
    reader.readAsDataURL(file);
  });
}

/** Sends the photo up when an uploader is given and answers; any failure falls back to a data address. */
export async function uploadPhoto(file: File, folder: string = UPLOAD_FOLDER, upload?: PhotoUploader): Promise<UploadedPhoto> {
  if (upload) {
    try {
      const answer = await upload(file, folder);
      if (answer?.url) return { url: answer.url, key: answer.key ?? '', local: false };
    } catch {
      // no connection, offline store or a refusal: keep the picture on this computer instead
    }
  }
  const url = await readAsDataUrl(file);
  return { url, key: file.name, local: true };
}

export const NOT_A_PICTURE = 'That file is not a picture. Choose a PNG, JPG, WebP or SVG image.';

/**
 * Whether the file really is a picture, whatever its name and declared type say: a text file named
 * ".png" would otherwise be kept and shown as a broken image. Where the engine cannot decode
 * pictures (tests without a browser), it is taken at its word.
 */
export async function pictureDecodes(file: Blob): Promise<boolean> {
  if (file.type === 'image/svg+xml') {
    if (typeof DOMParser === 'undefined') return true;
    const doc = new DOMParser().parseFromString(await file.text(), 'image/svg+xml');
    return doc.documentElement?.nodeName === 'svg' && doc.getElementsByTagName('parsererror').length === 0;
  }
  if (typeof createImageBitmap !== 'function') return true;
  try {
    const bitmap = await createImageBitmap(file);
    bitmap.close?.();
    return true;
  } catch {
    return false;
  }
}

/** The refusal before any upload, or null. */
export function photoProblem(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return NOT_A_PICTURE;
  if (file.size > PHOTO_LIMIT) return `That photo is too big (${sizeMb(file.size)} MB). The limit is 5 MB.`;
  return null;
}

export function photoErrorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (!message) return 'Photo not added. You can save the product now and add the photo later.';
  if (/network|timeout|offline|fetch|econn/i.test(message)) return 'Photo not added: there is no internet connection. You can add it later.';
  return `Photo not added: ${message}`;
}

export type PhotoOutcome =
  | { ok: true; url: string; info?: string }
  | { ok: false; error: string };

/**
 * The whole round of adding one photo: the checks before, the upload, and the checks after.
 * `emptyText` is what to say when no address comes back (the drop zone and the picker word it differently).
 */
export async function addPhoto(file: File, folder: string, upload: PhotoUploader | undefined, emptyText: string): Promise<PhotoOutcome> {
  const problem = photoProblem(file);
  if (problem) return { ok: false, error: problem };
  if (!(await pictureDecodes(file))) return { ok: false, error: NOT_A_PICTURE };
  let result: UploadedPhoto;
  try {
    result = await uploadPhoto(file, folder, upload);
  } catch (e) {
    return { ok: false, error: photoErrorText(e) };
  }
  if (!result.url) return { ok: false, error: emptyText };
  if (!result.local) return { ok: true, url: result.url };
  if (file.size > DATA_ADDRESS_LIMIT) {
    return { ok: false, error: 'Photo not added: this photo is too big to keep on this computer. Pick a smaller photo (under 1.5 MB).' };
  }
  return { ok: true, url: result.url, info: 'The photo is saved with the product on this computer.' };
}

/** A logo kept on this computer only: PNG or JPEG, at most 1 MiB. */
export async function addLocalLogo(file: File): Promise<PhotoOutcome> {
  if (file.type !== 'image/png' && file.type !== 'image/jpeg') return { ok: false, error: 'Choose a PNG or JPEG picture for the logo.' };
  if (file.size > LOCAL_LOGO_LIMIT) return { ok: false, error: `That picture is too big (${sizeMb(file.size)} MB). The logo can be up to 1 MB.` };
  if (!(await pictureDecodes(file))) return { ok: false, error: 'That picture could not be read. Try another one.' };
  try {
    return { ok: true, url: await readAsDataUrl(file) };
  } catch {
    return { ok: false, error: 'That picture could not be read. Try another one.' };
  }
}

export const DROP_ZONE_EMPTY = 'Photo not added. You can save the product now and add the photo later.';
export const PICKER_EMPTY = "The picture wasn't added. Try again.";
