// One browser for a worker of the browser run, in a process of its own so the run's main process
// does not carry every browser's traffic: started by browsers.ts with the launch options in
// VORNA_BROWSER_OPTIONS, it prints the browser's address and closes it when its input ends.
import { chromium } from 'playwright-core';

const server = await chromium.launchServer(JSON.parse(process.env.VORNA_BROWSER_OPTIONS ?? '{}'));
const stop = () => server.close().finally(() => process.exit(0));
server.on('close', () => process.exit(1));
process.stdin.on('end', stop).resume();
process.stdout.write(`${server.wsEndpoint()}\n`);
