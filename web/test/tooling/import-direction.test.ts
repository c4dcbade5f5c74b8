// The import-direction check itself: a small tree with one wrong import of each kind must fail the
// check with exactly the rules broken, and the imports that follow the direction must pass.
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';

const web = path.resolve(__dirname, '../..');
const root = mkdtempSync(path.join(tmpdir(), 'imports-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));

const files: Record<string, string> = {
  'tsconfig.json': JSON.stringify({ compilerOptions: { module: 'ESNext', moduleResolution: 'Bundler', jsx: 'react-jsx' } }),
  // Following the direction.
  'data/lib/values.ts': 'export const one = 1;\n',
  'data/engine/engine.ts': "import { one } from '../lib/values';\nexport const engine = one;\n",
  'data/queue/enqueue.ts': "import { engine } from '../engine/engine';\nexport const queued = engine;\n",
  'data/planners/index.ts': "import { queued } from '../queue/enqueue';\nexport const planned = queued;\n",
  'shell/ui/Button.tsx': 'export const Button = 1;\n',
  'shell/app/frame.ts': "import { planned } from '../../data/planners';\nimport { Button } from '../ui/Button';\nexport const frame = [planned, Button];\n",
  'catalogue/routes.ts': "import { frame } from '../shell/app/frame';\nexport const screens = frame;\n",
  // Against it, one of each kind.
  'data/queue/upward.ts': "import { planned } from '../planners';\nexport const up = planned;\n",
  'data/engine/react.ts': "import { useState } from 'react';\nexport const hook = useState;\n",
  'data/engine/screen.ts': "import { frame } from '../../shell/app/frame';\nexport const f = frame;\n",
  'data/stranger/thing.ts': "import { one } from '../lib/values';\nexport const two = one + 1;\n",
  'shell/ui/Field.tsx': "import { one } from '../../data/lib/values';\nexport const Field = one;\n",
  'shell/app/gate.ts': "import { screens } from '../../catalogue/routes';\nexport const gate = screens;\n",
  'till/routes.ts': "import { screens } from '../catalogue/routes';\nexport const mine = screens;\n",
  'data/shifts/drawer.ts': 'export const drawer = 1;\n',
  'data/stock/levels.ts': "import { drawer } from '../shifts/drawer';\nexport const level = drawer;\n",
  'data/money/a.ts': "import { b } from './b';\nexport const a = () => b;\n",
  'data/money/b.ts': "import { a } from './a';\nexport const b = () => a;\n",
};

interface Violation {
  rule: { name: string };
  from: string;
  to: string;
}

async function check(): Promise<Violation[]> {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  copyFileSync(path.join(web, '.dependency-cruiser.cjs'), path.join(root, '.dependency-cruiser.cjs'));
  const bin = path.join(web, 'node_modules', '.bin', 'depcruise');
  const args = ['data', 'shell', 'catalogue', 'till', '--config', '.dependency-cruiser.cjs', '--output-type', 'json'];
  // The check exits non-zero when it finds violations; the report is on stdout either way.
  const out = await promisify(execFile)(bin, args, { cwd: root }).catch((e: { stdout: string }) => ({ stdout: e.stdout }));
  return JSON.parse(out.stdout).summary.violations;
}

describe('import direction', () => {
  it('names every wrong import and nothing else', async () => {
    const found = (await check()).map((v) => `${v.rule.name}: ${v.from} -> ${v.to}`).sort();
    expect(found).toEqual(
      [
        'app-imports-no-area: shell/app/gate.ts -> catalogue/routes.ts',
        'areas-apart: till/routes.ts -> catalogue/routes.ts',
        'data-layer-queue-till: data/queue/upward.ts -> data/planners/index.ts',
        'data-module-has-a-layer: data/stranger/thing.ts -> data/lib/values.ts',
        'data-stands-alone: data/engine/react.ts -> react',
        'data-stands-alone: data/engine/screen.ts -> shell/app/frame.ts',
        'kit-stands-alone: shell/ui/Field.tsx -> data/lib/values.ts',
        'no-circular: data/money/a.ts -> data/money/b.ts',
        'data-layer-stock-shifts: data/stock/levels.ts -> data/shifts/drawer.ts',
      ].sort(),
    );
  }, 60000);
});
