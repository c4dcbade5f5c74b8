// Import direction of the front end (run by scripts/run-web-tests before the test suites).
//
// The data core is a stack of layers: a module imports only modules of the layers below its own,
// so no two modules can import each other. Tests and test helpers may reach anything.
const DATA_LAYERS = [
  ['waits'], // how long the program waits on the world outside (shortened in the browser flows' bundle)
  ['lib', 'native'], // value readers; the one door to native code
  ['schema', 'settings', 'roles', 'sales', 'orders'], // ids and migrations, settings, role rules, sale queries, order words
  ['engine', 'accounts', 'backup'], // documents, effects, the command registry; local users; backups
  ['tax', 'products', 'customers'], // tax rules; the inventory and customer screens' own words, checks and sums
  ['money'],
  ['queue', 'till'], // enqueue; the till's drafts and views
  ['stock', 'shifts'], // domain tables written beside the effects
  ['cloud'], // the REST client
  ['sync', 'business'], // verdicts, change feed, snapshots, the sync protocol; the cloud business's settings, team and roles
  ['planners'], // every domain's commands: planners and hooks, gathered into the store's registry
  ['catalogue'], // the catalogue service the screens call
  ['csv'],
  ['import', 'wallet', 'ledger'], // product import from a spreadsheet; the cloud's wallet and ledger: readers, money words, checks
  ['reports', 'store'], // report figures; opening a store with its engine and accounts
  ['link'], // turning an offline store into a cloud business, and the link wizard's state and words
];

const AREAS = ['till', 'catalogue', 'reports', 'settings', 'shell/door'];
const TESTS = '\\.test\\.tsx?$|\\.test-support\\.tsx?$|^test/';
const alt = (names) => `(${names.join('|')})`;

const known = DATA_LAYERS.flat();
const layerRules = DATA_LAYERS.map((layer, i) => {
  const sameOrAbove = DATA_LAYERS.slice(i).flat();
  return {
    name: `data-layer-${layer.join('-')}`,
    comment: `data/${layer.join(', data/')} may import only the data layers below their own`,
    severity: 'error',
    from: { path: `^data/${alt(layer)}/`, pathNot: TESTS },
    to: { path: `^data/${alt(sameOrAbove)}/`, pathNot: `^data/$1/` },
  };
});

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'no import cycles anywhere in the front end',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'data-stands-alone',
      comment: 'data is plain TypeScript: no React, no screens, nothing outside data',
      severity: 'error',
      from: { path: '^data/', pathNot: TESTS },
      to: { pathNot: '^data/' },
    },
    {
      name: 'data-module-has-a-layer',
      comment: 'every data module takes a place in DATA_LAYERS above',
      severity: 'error',
      from: { path: '^data/[^/]+/', pathNot: `^data/${alt(known)}/|${TESTS}` },
      to: {},
    },
    ...layerRules,
    {
      name: 'kit-stands-alone',
      comment: 'the kit (shell/ui) imports nothing from data (but the one number reader its number fields share with the import), shell/app or the areas',
      severity: 'error',
      from: { path: '^shell/ui/', pathNot: TESTS },
      to: { path: `^(data|shell/app|${AREAS.join('|')})/`, pathNot: '^data/lib/numbers\\.ts$' },
    },
    {
      name: 'app-imports-no-area',
      comment: 'shell/app wires data to React and never imports an area; areas plug in through src/screens.ts',
      severity: 'error',
      from: { path: '^shell/app/', pathNot: TESTS },
      to: { path: `^${alt(AREAS)}/` },
    },
    {
      name: 'areas-apart',
      comment: 'an area never imports another: what two areas share moves into the kit or data',
      severity: 'error',
      from: { path: `^${alt(AREAS)}/`, pathNot: TESTS },
      to: { path: `^${alt(AREAS)}/`, pathNot: '^$1/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.cjs', '.json'] },
  },
};
