// Run before every browser test file: the file gets a computer of its own, so files can run side
// by side and none sees what another left. A private D-Bus session with its own unlocked keychain
// (the hosts, the desktop program and WebKitWebDriver all reach the keychain through it), and
// private home, data, runtime and temporary folders, removed when the file ends.
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll } from 'vitest';
import { forgetAll } from './failures';

// The keychain's own password; the keychain is thrown away with the file.
const KEYRING_PASSWORD = 'vorna-test';

function startBus(env: NodeJS.ProcessEnv): Promise<{ bus: ChildProcess; address: string }> {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    bus.once('error', reject);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    bus.stdout!.setEncoding('utf8');
    bus.stdout!.on('data', (chunk: string) => {
      out += chunk;
      const line = out.split('\n');
      if (line.length > 1) resolve({ bus, address: line[0].trim() });
    });
  });
}

// The keyring daemon answers once it is on the bus with the keychain unlocked; it leaves when the
// bus goes away.
function startKeyring(env: NodeJS.ProcessEnv): Promise<Record<string, string>> {
  const keyring = spawn('gnome-keyring-daemon', ['--daemonize', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    keyring.once('error', reject);
    keyring.stdout!.setEncoding('utf8');
    keyring.stdout!.on('data', (chunk: string) => (out += chunk));
    keyring.once('exit', (code) => {
      if (code !== 0) return reject(new Error(`gnome-keyring-daemon exited with ${code}`));
      const vars: Record<string, string> = {};
      for (const m of out.matchAll(/^(\w+)=(.*)$/gm)) vars[m[1]] = m[2];
      resolve(vars);
    });
    keyring.stdin!.end(KEYRING_PASSWORD);
  });
}

// In memory when the machine offers it: the hosts' stores commit (and sync) on every change, and
// the browser keeps its profile here; on a disk that is all written back for nothing, in kernel
// time every file pays.
function scratchBase(): string {
  const asked = process.env.VORNA_TEST_SCRATCH;
  if (asked) return asked;
  try {
    accessSync('/dev/shm', constants.W_OK);
    return '/dev/shm';
  } catch {
    return tmpdir();
  }
}

// A worker runs its files one after another in one process: what an earlier file left behind has
// nothing to show for this one.
forgetAll();

const scratch = mkdtempSync(path.join(scratchBase(), 'vorna-e2e-'));
const folders = {
  HOME: path.join(scratch, 'home'),
  XDG_DATA_HOME: path.join(scratch, 'data'),
  XDG_CONFIG_HOME: path.join(scratch, 'config'),
  XDG_CACHE_HOME: path.join(scratch, 'cache'),
  XDG_RUNTIME_DIR: path.join(scratch, 'runtime'),
  TMPDIR: path.join(scratch, 'tmp'),
};
for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true, mode: 0o700 });
Object.assign(process.env, folders);

const { bus, address } = await startBus(process.env);
const stopBus = () => bus.kill('SIGTERM');
process.once('exit', stopBus);
process.env.DBUS_SESSION_BUS_ADDRESS = address;
Object.assign(process.env, await startKeyring(process.env));

afterAll(() => {
  stopBus();
  process.off('exit', stopBus);
  rmSync(scratch, { recursive: true, force: true });
});
