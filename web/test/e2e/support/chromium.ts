// How the browser suites start Debian's Chromium: used by each file that launches its own and by
// the run's global set-up, which keeps one per worker (browsers.ts).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { LaunchOptions } from 'playwright-core';

// Every browser window (one per context) otherwise loads the address bar's suggestion popups as
// pages of their own, which nobody sees here and which kept drawing: most of the browser's work
// while a page stood idle, and a good part of each new context's.
const UNSEEN_FEATURES = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup'];

// Chromium keeps only the last --disable-features it is given, and Playwright passes its own list
// (features that would break automation), so ours has to carry Playwright's as well.
function playwrightDisabledFeatures(): string[] {
  const code = readFileSync(createRequire(import.meta.url).resolve('playwright-core/lib/coreBundle'), 'utf8');
  const list = /\bdisabledFeatures = \[([^\]]*)\]/.exec(code)?.[1];
  const names = list ? Array.from(list.replace(/\/\/.*$/gm, '').matchAll(/"([A-Za-z0-9]+)"/g), (m) => m[1]) : [];
  if (!names.length) throw new Error("Playwright's own --disable-features list was not found: see test/e2e/support/chromium.ts");
  return names;
}

export function browserLaunchOptions(): LaunchOptions {
  return {
    executablePath: process.env.VORNA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // Shared memory from /dev/shm, as the browser takes it by default, rather than from files in the
    // temporary folder, which sits on disk here.
    ignoreDefaultArgs: ['--disable-dev-shm-usage'],
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      `--disable-features=${[...playwrightDisabledFeatures(), ...UNSEEN_FEATURES].join(',')}`,
    ],
  };
}
