// Runs the stand-in cloud for trying the desktop program by hand:
//   scripts/cloud-stand-in [--port 8787] [--user EMAIL] [--business NAME] [--quiet]
// With --user, an active account with that e-mail and a random password is made, with one
// business, and both are printed; otherwise sign up from the program.
import { randomBytes } from 'node:crypto';
import { startCloud } from './server';

function option(args: string[], name: string): string | undefined {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
}

export async function main(args: string[]): Promise<void> {
  const port = Number(option(args, '--port') ?? 8787);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`Bad --port ${option(args, '--port')}`);
  const cloud = await startCloud({ port, log: !args.includes('--quiet') });
  process.stdout.write(`Vorna cloud stand-in on ${cloud.baseUrl}\nAPI base: ${cloud.apiBase}\n`);
  const email = option(args, '--user');
  if (email) {
    const password = randomBytes(9).toString('base64url') + '7';
    const user = cloud.state.addUser({ email, password, name: email.split('@')[0] });
    const b = cloud.state.addBusiness(user, { name: option(args, '--business') ?? 'Demo Shop' });
    process.stdout.write(`Account: ${email}\nPassword: ${password}\nBusiness: ${b.name} (${b.id})\n`);
  }
  // Confirmation links and two-step codes would be e-mailed; print them instead.
  const printed = new Map<string, string>();
  setInterval(() => {
    for (const u of cloud.state.users.values()) {
      const shown = printed.get(u.id);
      const now = `${u.isActive ? '' : u.confirmToken}|${u.code?.value ?? ''}`;
      if (shown === now) continue;
      printed.set(u.id, now);
      if (!u.isActive) process.stdout.write(`Confirm ${u.email}: ${cloud.apiBase}/auth/confirm?token=${u.confirmToken}\n`);
      if (u.code) process.stdout.write(`Code for ${u.email} (${u.code.action}): ${u.code.value}\n`);
    }
  }, 500).unref();
  const stop = () => {
    void cloud.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  await new Promise<never>(() => {});
}
