// The linked store's import end to end below the screen: the form leaves through the native HTTP
// client (libcurl) with the file's bytes, the stand-in reads it and answers with a job, and the
// job is followed to its result.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { shellFetch } from '../../shell/native/http';
import { seedOwner, type Owner } from '../../test/cloud/fixtures';
import { importScript, receivedImports, uploadedFiles } from '../../test/cloud/imports';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { useHost } from '../../test/support/host';
import { MemorySettings } from '../../test/support/memory-settings';
import { CloudClient, makeEndpoints, pageTimers, type FetchLike } from '../cloud';
import { ConnectivityMonitor } from '../native/connectivity';
import { runCloudImport, type CloudImportOutcome } from './products';

useHost();
let cloud: Cloud;
let owner: Owner;

beforeAll(async () => {
  cloud = await startCloud();
  owner = seedOwner(cloud);
  cloud.state.cloudUpsert(owner.businessId, 'inventory_items', 'p1', { name: 'Rice 50kg', price: 6800000, quantity_in_stock: 4, SKU: 'RICE' });
});
afterAll(async () => {
  await cloud?.close();
});

function api() {
  const c = new CloudClient({
    settings: new MemorySettings({ accessToken: owner.accessToken, refreshToken: owner.refreshToken, businessId: owner.businessId }),
    apiBase: () => cloud.apiBase,
    buildClientId: 'TESTCLIENT000001',
    monitor: new ConnectivityMonitor({ navigatorOnline: () => true, timers: { setInterval: () => 0, clearInterval: () => undefined } }),
    fetch: () => shellFetch as unknown as FetchLike,
    timers: pageTimers,
  });
  return makeEndpoints(c).inventoryApi;
}

// A file with a byte order mark, a naira sign and a line break inside a quoted cell: the bytes
// that arrive must be these bytes.
const FILE = '\uFEFFName,Price,Stock,Description\r\nBeans,"₦1,200.50",5,"brown,\r\nhoney"\r\nrice 50KG,72000,9,\r\n,5,,\r\n';

function form(name = 'list.csv', text = FILE): FormData {
  const f = new FormData();
  f.append('file', new File([text], name, { type: 'text/csv' }));
  f.append('update_existing', '1');
  f.append('set_stock', '0');
  return f;
}

async function follow(f: FormData, hasSku = false): Promise<{ out: CloudImportOutcome; progress: string[]; syncs: number }> {
  const inventory = api();
  const progress: string[] = [];
  let syncs = 0;
  const out = await runCloudImport({
    send: () => inventory.import(f, hasSku),
    status: (id) => inventory.importStatus(id),
    wait: async () => undefined,
    onProgress: (p, t) => progress.push(`${p} of ${t}`),
    requestSync: () => {
      syncs++;
    },
  });
  return { out, progress, syncs };
}

describe('the cloud import from a linked store', () => {
  it('sends the file bytes as multipart through the native client and follows the job', async () => {
    const { out, progress, syncs } = await follow(form(), true);
    expect(out).toMatchObject({ completed: true, message: 'The import finished.', result: { created: 1, updated: 1, failed: 1 } });
    expect(out.result!.issues[0]).toMatchObject({ line: 4, reason: 'no name', cells: ['', '5', '', ''] });
    expect(progress).toEqual(['2 of 3']);
    expect(syncs).toBe(1);

    const sent = receivedImports.get(cloud.state.business(owner.businessId))!.at(-1)!;
    expect(sent.query).toEqual({ has_sku: 'true' });
    expect(sent.form.fields).toEqual({ update_existing: '1', set_stock: '0' });
    expect(sent.form.files.file.name).toBe('list.csv');
    expect(sent.form.files.file.bytes.equals(Buffer.from(FILE, 'utf8'))).toBe(true);

    const docs = Object.values(cloud.state.docs(owner.businessId, 'inventory_items'));
    expect(docs.find((d) => d.name === 'Beans')).toMatchObject({ price: 120050, quantity_in_stock: 5, description: 'brown,\r\nhoney' });
    expect(docs.find((d) => d.name === 'Rice 50kg')).toMatchObject({ price: 7200000, quantity_in_stock: 4 });
  });

  it('reports a job that fails with its own message, and a spreadsheet goes as it is', async () => {
    const bytes = '\u0050\u004b\u0003\u0004 not really a workbook';
    await expect(follow(form('stock.xlsx', bytes))).rejects.toThrow('This copy of Vorna online reads CSV files only.');
    const sent = receivedImports.get(cloud.state.business(owner.businessId))!.at(-1)!;
    expect(sent.form.files.file.bytes.toString('utf8')).toBe(bytes);

    importScript(cloud.state, { mode: 'now' });
    const { out } = await follow(form('again.csv', 'Name,Price\r\nTea,300\r\n'));
    expect(out).toMatchObject({ completed: true, message: 'Imported 1 product.', result: { created: 1 } });
  });
});

describe('a product photo from a linked computer', () => {
  it('goes up as the picture bytes through the native client and comes back from its address', async () => {
    // Every byte value, so a text conversion anywhere on the way would show.
    const bytes = new Uint8Array(512).map((_, i) => (i * 37) & 0xff);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const answer = await api().upload(new File([bytes], 'shirt front.png', { type: 'image/png' }), 'inventory');
    expect(answer.key).toMatch(/^inventory\/.+-shirt_front\.png$/);
    expect(uploadedFiles.get(answer.key!)).toMatchObject({ name: 'shirt front.png', type: 'image/png', folder: 'inventory' });
    const back = await shellFetch(answer.url!);
    expect(back.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await back.arrayBuffer()).equals(Buffer.from(bytes))).toBe(true);
    await expect(api().upload(new File(['not a picture'], 'notes.txt', { type: 'text/plain' }), 'inventory')).rejects.toThrow();
  });
});
