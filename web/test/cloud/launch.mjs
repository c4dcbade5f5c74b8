// Node cannot run the TypeScript sources by itself here; Vite's module runner loads them.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const { module } = await runnerImport(path.join(here, 'main.ts'), {
  root: path.resolve(here, '../..'),
  configFile: false,
  logLevel: 'error',
});
await module.main(process.argv.slice(2));
