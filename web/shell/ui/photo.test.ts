import { describe, expect, it, vi } from 'vitest';
import { addLocalLogo, addPhoto, photoErrorText, uploadPhoto, type PhotoUploader } from './photo';

const MiB = 1024 * 1024;

function picture(size: number, type = 'image/jpeg', name = 'photo.jpg'): File {
  return new File([new Uint8Array(size)], name, { type });
}

const offline: PhotoUploader = () => Promise.reject(new Error('Failed to fetch'));
const cloud: PhotoUploader = async () => ({ url: 'https://cdn.test/p/1.jpg', key: 'p/1.jpg' });

describe('adding a photo', () => {
  it('sends the file to the cloud when it answers, with the folder it was given', async () => {
    const upload = vi.fn(cloud);
    const file = picture(1.6 * MiB);
    expect(await uploadPhoto(file, 'logos', upload)).toEqual({ url: 'https://cdn.test/p/1.jpg', key: 'p/1.jpg', local: false });
    expect(upload).toHaveBeenCalledWith(file, 'logos');
    expect(await addPhoto(file, 'logos', upload, 'none')).toEqual({ ok: true, url: 'https://cdn.test/p/1.jpg' });
  });

  it('falls back to a data address without a word when the cloud fails or answers nothing', async () => {
    for (const upload of [offline, async () => ({}), undefined]) {
      const kept = await uploadPhoto(new File([new Uint8Array([1, 2, 3])], 'a.png', { type: 'image/png' }), undefined, upload);
      expect(kept).toEqual({ url: 'data:image/png;base64,AQID', key: 'a.png', local: true });
    }
  });

  it('refuses a 1.6 MiB photo kept on this computer, and keeps a small one with a note', async () => {
    expect(await addPhoto(picture(1.6 * MiB), 'f', offline, 'none')).toEqual({
      ok: false,
      error: 'Photo not added: this photo is too big to keep on this computer. Pick a smaller photo (under 1.5 MB).',
    });
    const small = await addPhoto(picture(1.5 * MiB), 'f', offline, 'none');
    expect(small).toMatchObject({ ok: true, info: 'The photo is saved with the product on this computer.' });
    expect(small.ok && small.url.startsWith('data:image/jpeg;base64,')).toBe(true);
  });

  it.each([
    [picture(10, 'application/pdf', 'a.pdf'), 'That file is not a picture. Choose a PNG, JPG, WebP or SVG image.'],
    [picture(6 * MiB), 'That photo is too big (6.0 MB). The limit is 5 MB.'],
  ])('refuses before sending: %s', async (file, error) => {
    const upload = vi.fn(cloud);
    expect(await addPhoto(file, 'f', upload, 'none')).toEqual({ ok: false, error });
    expect(upload).not.toHaveBeenCalled();
  });

  it.each([
    [new Error('NetworkError when attempting to fetch'), 'Photo not added: there is no internet connection. You can add it later.'],
    [new Error('connect ECONNREFUSED'), 'Photo not added: there is no internet connection. You can add it later.'],
    [new Error('Request Timeout'), 'Photo not added: there is no internet connection. You can add it later.'],
    [new Error('File reading error'), 'Photo not added: File reading error'],
    [undefined, 'Photo not added. You can save the product now and add the photo later.'],
  ])('words an error: %s', (error, text) => {
    expect(photoErrorText(error)).toBe(text);
  });

  it.each([
    [picture(900 * 1024, 'image/gif', 'l.gif'), 'Choose a PNG or JPEG picture for the logo.'],
    [picture(1.2 * MiB, 'image/png', 'l.png'), 'That picture is too big (1.2 MB). The logo can be up to 1 MB.'],
  ])('refuses a local logo: %s', async (file, error) => {
    expect(await addLocalLogo(file)).toEqual({ ok: false, error });
  });

  it('keeps a local logo up to 1 MiB as a data address', async () => {
    const result = await addLocalLogo(picture(MiB, 'image/png', 'l.png'));
    expect(result.ok && result.url.startsWith('data:image/png;base64,')).toBe(true);
  });
});
