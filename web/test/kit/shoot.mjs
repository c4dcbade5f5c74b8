// Looks at the kit gallery in Chromium: node test/kit/shoot.mjs <out.png> [hash] [script]
import { createServer } from 'vite';
import { chromium } from 'playwright-core';
const [out = '/tmp/kit.png', hash = '', action = ''] = process.argv.slice(2);
const server = await createServer({ configFile: new URL('../../vite.config.ts', import.meta.url).pathname, server: { port: 0, host: '127.0.0.1' }, logLevel: 'error' });
await server.listen();
const address = server.httpServer.address();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.on('pageerror', (e) => console.log('pageerror', e.message));
page.on('console', (m) => m.type() === 'error' && console.log('console', m.text()));
await page.goto(`http://127.0.0.1:${address.port}/test/kit/gallery.html${hash}`);
await page.waitForTimeout(800);
if (action) await new Function('page', `return (async () => { ${action} })()`)(page);
await page.waitForTimeout(500);
await page.screenshot({ path: out });
await browser.close();
await server.close();
