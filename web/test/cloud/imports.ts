// Product photos and the product import of the cloud. A photo is kept as sent and served back at
// the address the upload answers.
//
// The import: a CSV posted as a form becomes products of the business, read
// with the desktop's own rules. By default it answers with a job that moves on by half the rows at
// each status read; `importScript` makes it answer at once or fail.
import { codeKey } from '../../data/catalogue';
import { parseProductCsv, planProductImport, importSummary, type ExistingCode, type ExistingProduct, type ImportResult } from '../../data/import';
import { recordStockChange } from './commands';
import { HttpError, ok, type RequestInfo, type Router } from './http';
import { requireBusiness, requireUser } from './rest';
import type { ImportAnswer, ImportJobAnswer, UploadAnswer } from './shapes';
import { newId, type Business, type CloudState, type Doc } from './state';

export interface FormFile {
  name: string;
  type: string;
  bytes: Buffer;
}

// A multipart body as the stand-in's server hands it to a route.
export interface FormBody {
  fields: Record<string, string>;
  files: Record<string, FormFile>;
}

export function isFormBody(v: unknown): v is FormBody {
  return !!v && typeof v === 'object' && 'fields' in v && 'files' in v;
}

export interface ImportScript {
  mode: 'job' | 'now' | 'fail';
}

const scripts = new WeakMap<CloudState, ImportScript>();
const jobs = new WeakMap<Business, Map<string, ImportJobAnswer>>();

export function importScript(state: CloudState, script: ImportScript): void {
  scripts.set(state, script);
}

// What the last import of a business received, for tests to read.
export const receivedImports = new WeakMap<Business, { query: Record<string, string>; form: FormBody }[]>();

const kobo = (naira: number) => Math.round(naira * 100);

function existing(b: Business): ExistingProduct[] {
  const categories = new Map(b.list('categories').map(({ id, doc }) => [id, String(doc.name ?? '')]));
  return b.list('inventory_items').map(({ id, doc }) => ({
    id,
    name: String(doc.name ?? ''),
    sku: String(doc.SKU ?? ''),
    barcode: String(doc.barcode_ref ?? ''),
    price: (Number(doc.price) || 0) / 100,
    costPrice: (Number(doc.cost_price) || 0) / 100,
    description: String(doc.description ?? ''),
    reorderPoint: Number(doc.reorder_point) || 0,
    reorderQuantity: Number(doc.reorder_quantity) || 0,
    unit: String(doc.unit_of_measure ?? ''),
    category: categories.get(String(doc.category_id)) ?? '',
    stock: Number(doc.quantity_in_stock) || 0,
    hasVariants: Array.isArray(doc.variant_combinations) && doc.variant_combinations.length > 0,
    codes: codesOf(doc),
  }));
}

// The codes a product and its variants carry, as the desktop's code table keeps them.
function codesOf(doc: Doc): ExistingCode[] {
  const name = String(doc.name ?? '');
  const out: ExistingCode[] = [];
  const add = (v: unknown, variantSku: string | null, holder: string) => {
    if (typeof v === 'string' && v.trim() !== '') out.push({ key: codeKey(v), variantSku, holder });
  };
  add(doc.SKU, null, name);
  add(doc.barcode_ref, null, name);
  for (const v of Array.isArray(doc.variant_combinations) ? (doc.variant_combinations as Doc[]) : []) {
    const sku = typeof v?.sku === 'string' ? v.sku : null;
    if (sku === null) continue;
    add(v.sku, sku, `${name} (${sku})`);
    add(v.barcode_ref, sku, `${name} (${sku})`);
  }
  return out;
}

function categoryId(b: Business, name: string): string {
  const wanted = (name.trim() || 'general').toLowerCase();
  const found = b.list('categories').find(({ doc }) => String(doc.name ?? '').toLowerCase() === wanted);
  if (found) return found.id;
  const id = newId();
  b.upsert('categories', id, { name: wanted, description: '' });
  return id;
}

function runImport(b: Business, form: FormBody, hasSku: boolean): ImportResult {
  const file = form.files.file;
  const parse = parseProductCsv(file.bytes.toString('utf8'));
  if (parse.fatal) throw new HttpError(422, parse.fatal);
  const options = { hasSku, updateExisting: form.fields.update_existing === '1', setStock: form.fields.set_stock === '1' };
  const plan = planProductImport(parse, existing(b), options);
  for (const row of plan.creates) {
    const doc: Doc = {
      name: row.name,
      description: row.description,
      price: kobo(row.price),
      cost_price: kobo(row.costPrice),
      quantity_in_stock: row.quantity,
      reorder_point: row.reorderPoint,
      reorder_quantity: row.reorderQuantity,
      unit_of_measure: row.unit,
      category_id: categoryId(b, row.category),
      SKU: hasSku && row.sku ? row.sku : `SKU-${newId().slice(-6).toUpperCase()}`,
    };
    if (row.barcode) doc.barcode_ref = row.barcode;
    const id = newId();
    b.upsert('inventory_items', id, doc);
    recordStockChange(b, 'inventory.create', { item_id: id }, id, null, doc, new Date().toISOString());
  }
  for (const u of plan.updates) {
    const doc = { ...(b.list('inventory_items').find((d) => d.id === u.id)?.doc ?? {}) };
    for (const [k, v] of Object.entries(u.fields)) {
      if (k === 'category') doc.category_id = categoryId(b, String(v));
      else doc[k] = k === 'price' || k === 'cost_price' ? kobo(Number(v)) : v;
    }
    const before = b.get('inventory_items', u.id) ?? null;
    if (u.stockDelta) doc.quantity_in_stock = (Number(doc.quantity_in_stock) || 0) + u.stockDelta;
    b.upsert('inventory_items', u.id, doc);
    recordStockChange(b, 'inventory.adjust_stock', { item_id: u.id, quantity: u.stockDelta }, u.id, before, doc, new Date().toISOString());
  }
  return { created: plan.creates.length, updated: plan.updates.length, skipped: plan.leftAlone.length, failed: plan.problems.length, issues: plan.problems, header: parse.header };
}

// Product photos sent up, by key: the bytes as received.
export const uploadedFiles = new Map<string, FormFile & { folder: string }>();

export function addImportRoutes(router: Router, state: CloudState, apiPath: string): void {
  const business = (req: RequestInfo) => requireBusiness(state, req, requireUser(state, req));

  router.add('POST', '/inventory/upload', (req) => {
    business(req);
    if (!isFormBody(req.body)) throw new HttpError(415, 'Send the picture as multipart/form-data.');
    const file = req.body.files.file;
    if (!file || !file.type.startsWith('image/')) throw new HttpError(422, 'Send a picture.');
    const folder = req.body.fields.folder ?? '';
    const key = `${folder}/${newId()}-${file.name.replace(/[^\w.-]/g, '_')}`;
    uploadedFiles.set(key, { ...file, folder });
    const answer: UploadAnswer = { url: `http://${req.headers.host}${apiPath}/files/${encodeURIComponent(key)}`, key };
    return ok(answer);
  });

  router.add('GET', '/files/:key', (req) => {
    const file = uploadedFiles.get(decodeURIComponent(req.params.key));
    if (!file) throw new HttpError(404, 'No such file.');
    return { status: 200, body: file.bytes, headers: { 'content-type': file.type } };
  });

  router.add('POST', '/inventory/import', (req) => {
    const b = business(req);
    if (!isFormBody(req.body)) throw new HttpError(415, 'Send the file as multipart/form-data.');
    const form = req.body;
    const list = receivedImports.get(b) ?? [];
    list.push({ query: Object.fromEntries(req.query), form });
    receivedImports.set(b, list);
    if (!form.files.file) throw new HttpError(422, 'Choose a file to import.');
    const hasSku = req.query.get('has_sku') === 'true';
    const mode = scripts.get(state)?.mode ?? 'job';
    const excel = /\.xlsx?$/i.test(form.files.file.name);
    if (mode === 'now') {
      const result = runImport(b, form, hasSku);
      const answer: ImportAnswer = { message: importSummary(result), result };
      return ok(answer);
    }
    const id = newId();
    const all = jobs.get(b) ?? new Map<string, ImportJobAnswer>();
    jobs.set(b, all);
    const total = excel ? 0 : parseProductCsv(form.files.file.bytes.toString('utf8')).totalRows;
    const job: ImportJobAnswer = { job_id: id, status: 'processing', processed: 0, total };
    if (mode === 'fail' || excel) {
      job.status = 'failed';
      job.error_message = excel ? 'This copy of Vorna online reads CSV files only.' : 'The file could not be read on the server.';
    } else {
      job.result = runImport(b, form, hasSku);
    }
    all.set(id, job);
    const answer: ImportAnswer = { job_id: id };
    return ok(answer);
  });

  router.add('GET', '/inventory/import/:job', (req) => {
    const b = business(req);
    const job = jobs.get(b)?.get(req.params.job);
    if (!job) throw new HttpError(404, 'Import job not found.');
    if (job.status === 'failed') return ok({ ...job, result: undefined });
    // Half the rest at each read, then done.
    if (job.status === 'processing') {
      job.processed += Math.ceil((job.total - job.processed) / 2);
      if (job.processed >= job.total) job.status = 'completed';
    }
    return ok(job.status === 'completed' ? job : { ...job, result: undefined });
  });
}
