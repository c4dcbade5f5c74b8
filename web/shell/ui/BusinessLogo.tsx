import { useState } from 'react';
import { imageSrc } from './format';

const BUILT_IN = '/vorna.jpg';

// Addresses that failed to load this session: not tried again until the address changes.
const failed = new Set<string>();

export interface BusinessLogoProps {
  /** The business's picture (its `profile_photo_url`), when it has one. */
  src?: string | null;
  /** Used when the business has no picture. */
  fallback?: string | null;
  size?: number;
  alt?: string;
  className?: string;
}

/** The business's logo, or the built-in one when there is none or it fails to load. */
export function BusinessLogo({ src, fallback, size = 36, alt = '', className }: BusinessLogoProps) {
  const [, setFailures] = useState(0);
  const wanted = imageSrc(src ?? undefined) ?? imageSrc(fallback ?? undefined);
  const shown = wanted && !failed.has(wanted) ? wanted : BUILT_IN;
  const radius = size >= 36 ? '0.625rem' : '0.5rem';
  return (
    <img
      src={shown}
      alt={alt}
      width={size}
      height={size}
      className={className}
      style={{ width: size, height: size, borderRadius: radius, objectFit: shown === BUILT_IN ? 'contain' : 'cover', flex: 'none', background: '#fff' }}
      onError={() => {
        if (shown === BUILT_IN) return;
        failed.add(shown);
        setFailures((n) => n + 1);
      }}
    />
  );
}
