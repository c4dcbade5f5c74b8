// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { BusinessLogo } from './BusinessLogo';
import { LogoField, PhotoDropZone } from './Photo';
import { ToastProvider } from './Toast';

afterEach(cleanup);

const file = (size: number, type: string, name = 'p') => new File([new Uint8Array(size)], name, { type });

describe('photo pickers', () => {
  it('keeps a dropped photo on this computer when there is no cloud, and says so', async () => {
    let value = '';
    function Harness() {
      const [v, setV] = useState('');
      value = v;
      return <PhotoDropZone label="Product photo" value={v} onChange={setV} />;
    }
    render(
      <ToastProvider>
        <Harness />
      </ToastProvider>,
    );
    const zone = screen.getByRole('button', { name: 'Product photo: choose a photo' });
    await act(async () => {
      fireEvent.drop(zone, { dataTransfer: { files: [file(3, 'image/png', 'a.png')] } });
    });
    await screen.findByText('The photo is saved with the product on this computer.');
    expect(value).toBe('data:image/png;base64,AAAA');
    expect(screen.getByAltText('Preview')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(value).toBe('');
  });

  it('refuses a GIF as a local logo and keeps the old one', async () => {
    let changed = false;
    const { container } = render(
      <ToastProvider>
        <LogoField value="" name="Main Town Store" local onChange={() => (changed = true)} />
      </ToastProvider>,
    );
    expect(screen.getByText('MS')).toBeTruthy();
    const input = container.querySelector('input[type=file]') as HTMLInputElement;
    expect(input.accept).toBe('image/png,image/jpeg');
    await act(async () => {
      fireEvent.change(input, { target: { files: [file(900 * 1024, 'image/gif', 'l.gif')] } });
    });
    await screen.findByText('Choose a PNG or JPEG picture for the logo.');
    expect(changed).toBe(false);
  });
});

describe('business logo', () => {
  it('falls back to the built-in logo and does not try a failed address again', () => {
    render(<BusinessLogo src="https://x.test/broken.png" alt="Logo" />);
    const img = screen.getByRole('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('https://x.test/broken.png');
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe('/vorna.jpg');
    cleanup();
    const { rerender } = render(<BusinessLogo src="https://x.test/broken.png" size={24} alt="Logo" />);
    expect(screen.getByRole('img').getAttribute('src')).toBe('/vorna.jpg');
    rerender(<BusinessLogo src="https://x.test/new.png" alt="Logo" />);
    expect(screen.getByRole('img').getAttribute('src')).toBe('https://x.test/new.png');
  });

  it('uses the fallback address when the business has no picture', () => {
    render(<BusinessLogo fallback="/images/store.png" alt="Logo" />);
    expect(screen.getByRole('img').getAttribute('src')).toBe('/images/store.png');
  });
});
