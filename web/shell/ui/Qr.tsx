// QR codes drawn on this computer: on screen at any size, and as a PNG to save.
import QRCode from 'qrcode';
import { useEffect, useRef } from 'react';

export const QR_PNG_SIZE = 600;
export const QR_PNG_MARGIN = 24;

/** The code on a white 600 × 600 square, 24 pixels clear all round, as a PNG data address. */
export async function qrCodePng(text: string): Promise<string> {
  const inner = QR_PNG_SIZE - 2 * QR_PNG_MARGIN;
  const code = document.createElement('canvas');
  await QRCode.toCanvas(code, text, { width: inner, margin: 0, errorCorrectionLevel: 'M', color: { dark: '#000000', light: '#ffffff' } });
  const out = document.createElement('canvas');
  out.width = QR_PNG_SIZE;
  out.height = QR_PNG_SIZE;
  const ctx = out.getContext('2d');
  if (!ctx) throw new Error('This computer could not draw the QR code.');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, QR_PNG_SIZE, QR_PNG_SIZE);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(code, QR_PNG_MARGIN, QR_PNG_MARGIN, inner, inner);
  return out.toDataURL('image/png');
}

export interface QrCodeProps {
  value: string;
  /** Width and height in pixels. */
  size?: number;
  label?: string;
}

export function QrCode({ value, size = 220, label }: QrCodeProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (ref.current) void QRCode.toCanvas(ref.current, value, { width: size, margin: 1, errorCorrectionLevel: 'M' }).catch(() => undefined);
  }, [value, size]);
  return <canvas ref={ref} role="img" aria-label={label ?? 'QR code'} data-qr-value={value} width={size} height={size} style={{ width: size, height: size }} />;
}
