// Bringing products in from a spreadsheet: pick the file, see what it would do, send it, and get the
// rows that could not be read back as a file to fix. A store kept on this computer plans and applies
// the file itself; a linked store lets Vorna online read it and follows the server's job.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { inventoryApi } from '../../data/cloud';
import { readTextFile, utf8File, type TextEncodingName } from '../../data/csv';
import {
  existingProducts,
  importFileRefusal,
  importReadNote,
  importStoppedText,
  isExcelName,
  lastImportStopped,
  issueText,
  parseProductCsv,
  planProductImport,
  problemRowsCsv,
  problemsFileName,
  readImportResult,
  runCloudImport,
  TEMPLATE_CSV,
  TEMPLATE_FILE_NAME,
  type ExistingProduct,
  type ImportAction,
  type ImportIssue,
  type ImportLine,
  type ImportOptions,
  type ImportParse,
  OTHER_ENCODING,
  UNCLOSED_QUOTE,
  type ImportPlan,
  type ImportResult,
  type StoppedImport,
} from '../../data/import';
import { useStore } from '../../shell/app';
import {
  Button,
  Checkbox,
  DataTable,
  Dialog,
  downloadCsv,
  formatCount,
  formatMoney,
  Notice,
  ProgressBar,
  StatusBadge,
  useToast,
  type Column,
  type StatusTone,
} from '../../shell/ui';
import { errorText, useInventoryEnv } from './common';
import styles from './import.module.css';

type Step = 'choose' | 'preview' | 'working' | 'result';

interface Chosen {
  file: File;
  excel: boolean;
  text: string | null;
  // The encoding the text was read in.
  encoding?: TextEncodingName;
  // UTF-8 but for some lines, which the preview names as problems.
  mixed?: boolean;
  // Why the file is not read at all (too large, or not text), shown in the preview.
  refusal?: string;
}

const DEFAULT_OPTIONS: Required<ImportOptions> = { hasSku: false, updateExisting: true, setStock: false };

const EXCEL_CHOSEN_OFFLINE =
  'Excel files cannot be read without an internet connection. In Excel choose Save As, then CSV, and choose that file.';
const UNREADABLE = 'That file could not be opened. Check it is not open in another program and try again.';
const NEEDS_INTERNET_CHOOSE =
  'Importing needs an internet connection. Connect to the internet and try again. To add products now, use New product.';
const NEEDS_INTERNET_PREVIEW = 'Importing needs an internet connection. Connect to the internet to go on.';
const IMPORT_FAILED = 'The import did not work. Nothing was changed.';

const plural = (n: number, one: string, many = `${one}s`) => `${formatCount(n)} ${n === 1 ? one : many}`;

const ACTIONS: Record<ImportAction, { label: string; tone: StatusTone }> = {
  create: { label: 'Add', tone: 'green' },
  update: { label: 'Update', tone: 'blue' },
  same: { label: 'No change', tone: 'grey' },
  exists: { label: 'Left alone', tone: 'grey' },
  duplicate: { label: 'Skipped', tone: 'red' },
  problem: { label: 'Problem', tone: 'red' },
};

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function ImportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const env = useInventoryEnv();
  const st = useStore();
  const toast = useToast();
  const client = useQueryClient();
  const linked = env.mode === 'linked';
  const offlineLinked = linked && !env.online;
  const picker = useRef<HTMLInputElement>(null);

  const [step, setStep] = useState<Step>('choose');
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [chooseError, setChooseError] = useState<string | null>(null);
  const [options, setOptions] = useState(DEFAULT_OPTIONS);
  const [existing, setExisting] = useState<ExistingProduct[] | null>(null);
  const [sendError, setSendError] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [outcome, setOutcome] = useState<{ message: string; result: ImportResult | null } | null>(null);
  const [stopped, setStopped] = useState<StoppedImport | null>(null);

  // An import that a crash stopped part way is told of when the dialog opens again.
  const engine = linked ? null : env.engine;
  useEffect(() => {
    if (!open || !engine) return;
    let live = true;
    lastImportStopped(engine).then(
      (found) => live && setStopped(found),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [open, engine, outcome]);

  const reset = () => {
    setStep('choose');
    setChosen(null);
    setChooseError(null);
    setOptions(DEFAULT_OPTIONS);
    setExisting(null);
    setSendError(null);
    setProgress(null);
    setOutcome(null);
    if (picker.current) picker.current.value = '';
  };

  const close = () => {
    if (step === 'working') return;
    reset();
    onClose();
  };

  const parse: ImportParse | null = useMemo(() => (chosen?.text != null ? parseProductCsv(chosen.text, { mixed: chosen.mixed }) : null), [chosen]);

  // The products here are read once per file; the plan follows the options as they change.
  const planning = !linked && env.ready && !!env.engine;
  useEffect(() => {
    if (!planning || !parse || parse.fatal || existing) return;
    let live = true;
    existingProducts(env.engine!)
      .then((list) => live && setExisting(list))
      .catch(() => live && setExisting([]));
    return () => {
      live = false;
    };
  }, [planning, parse, existing, env.engine]);
  const plan: ImportPlan | null = useMemo(
    () => (planning && parse && !parse.fatal && existing ? planProductImport(parse, existing, options) : null),
    [planning, parse, existing, options],
  );

  const pick = async (file: File | undefined) => {
    if (!file) return;
    setChooseError(null);
    const excel = isExcelName(file.name);
    const refusal = importFileRefusal(file.size);
    if (refusal && (linked || !excel)) {
      setExisting(null);
      setChosen({ file, excel, text: null, refusal });
      setStep('preview');
      return;
    }
    if (excel) {
      if (!linked) {
        setChooseError(EXCEL_CHOSEN_OFFLINE);
        if (picker.current) picker.current.value = '';
        return;
      }
      setChosen({ file, excel, text: null });
      setStep('preview');
      return;
    }
    try {
      const read = await readTextFile(file);
      setExisting(null);
      setChosen(read.ok ? { file, excel, text: read.text, encoding: read.encoding, mixed: read.mixed } : { file, excel, text: null, refusal: read.problem });
      setStep('preview');
    } catch {
      setChooseError(UNREADABLE);
    }
  };

  const saveText = async (name: string, text: string): Promise<void> => {
    if (linked) {
      downloadCsv(text, name);
      return;
    }
    const path = await st.native.saveFileText(name, text, 'csv');
    if (path) toast.success(`Saved to ${path}`);
  };

  const saveTemplate = async () => {
    try {
      await saveText(TEMPLATE_FILE_NAME, TEMPLATE_CSV);
    } catch {
      toast.error('Could not save the template.');
    }
  };

  const saveProblems = async (header: string[], issues: ImportIssue[]) => {
    try {
      await saveText(problemsFileName(), problemRowsCsv(header, issues));
    } catch (e) {
      toast.error(`The file could not be saved. ${errorText(e, '')}`.trim());
    }
  };

  const send = async () => {
    if (!chosen) return;
    const form = new FormData();
    // What was previewed is what is sent: a file in another encoding goes as the text read from it.
    const file = chosen.text !== null && chosen.encoding && chosen.encoding !== 'UTF-8' ? utf8File(chosen.text, chosen.file.name) : chosen.file;
    form.append('file', file, chosen.file.name);
    form.append('update_existing', options.updateExisting ? '1' : '0');
    form.append('set_stock', options.updateExisting && options.setStock ? '1' : '0');
    setSendError(null);
    setProgress(null);
    setStep('working');
    try {
      if (linked) {
        const done = await runCloudImport({
          send: () => inventoryApi.import(form, options.hasSku),
          status: (id) => inventoryApi.importStatus(id),
          wait,
          onProgress: (processed, total) => setProgress({ done: processed, total }),
          requestSync: env.syncNow,
          later: (fn, ms) => void setTimeout(fn, ms),
        });
        setOutcome(done);
      } else {
        const answer = (await inventoryApi.import(form, options.hasSku, (done, total) => setProgress({ done, total }))) as {
          message?: unknown;
          result?: unknown;
        };
        setOutcome({ message: typeof answer?.message === 'string' ? answer.message : '', result: readImportResult(answer?.result) });
      }
      await client.invalidateQueries({ queryKey: ['inventory'] });
      setStep('result');
    } catch (e) {
      setSendError(errorText(e, IMPORT_FAILED));
      setStep('preview');
    }
  };

  const title = step === 'result' ? 'Import finished' : 'Import products';
  let description: React.ReactNode;
  if (step === 'choose') {
    description = linked
      ? "A CSV or Excel file with your products. You'll see what's in it before anything is sent."
      : "A CSV with your products, with at least a Name and a Price column. You'll see what it would do before anything changes.";
  } else if (step === 'preview' && chosen) {
    description = (
      <>
        <strong>{chosen.file.name}</strong>
        {parse && !parse.fatal ? ` · ${plural(parse.totalRows, 'row')} found` : ''}
      </>
    );
  }

  const creates = plan?.creates.length ?? 0;
  const updates = plan?.updates.length ?? 0;
  // The cloud reads the whole file itself, so a quote that never closes would lose the rest of it
  // there without a word, and lines in another encoding would come out with other letters: such a
  // file is fixed first.
  const brokenForCloud = !plan && !!parse?.issues.some((i) => i.reason === UNCLOSED_QUOTE || i.reason === OTHER_ENCODING);
  const nothingToSend = chosen?.refusal
    ? true
    : chosen?.excel
      ? false
      : plan
        ? creates + updates === 0
        : !parse || !!parse.fatal || parse.rows.length === 0 || brokenForCloud;
  let importLabel = 'Import';
  if (plan) {
    const parts = [creates > 0 ? `add ${formatCount(creates)}` : '', updates > 0 ? `update ${formatCount(updates)}` : ''].filter(Boolean);
    importLabel = parts.length === 0 ? 'Nothing to import' : `Import: ${parts.join(', ')}`;
  } else if (chosen?.excel) importLabel = 'Import this file';
  else if (parse && !parse.fatal) importLabel = `Import ${plural(parse.rows.length, 'row')}`;

  let footer: React.ReactNode = undefined;
  let footerStart: React.ReactNode = undefined;
  if (step === 'preview') {
    footerStart = (
      <Button variant="ghost" onClick={reset}>
        Choose another file
      </Button>
    );
    footer = (
      <Button onClick={() => void send()} disabled={offlineLinked || nothingToSend || (planning && !plan && !parse?.fatal)}>
        {importLabel}
      </Button>
    );
  } else if (step === 'result') {
    footer = <Button onClick={close}>Done</Button>;
  } else if (step === 'working') {
    footer = (
      <Button busy disabled>
        Importing...
      </Button>
    );
  }

  return (
    <Dialog
      open={open}
      onClose={close}
      title={title}
      description={description}
      footer={footer}
      footerStart={footerStart}
      width={step === 'choose' ? 520 : 720}
      dismissOnBackdrop={step === 'choose'}
      hideClose={step === 'working'}
    >
      <input
        ref={picker}
        type="file"
        aria-label="Product file"
        accept={linked ? '.csv, .xlsx, .xls' : '.csv'}
        hidden
        onChange={(e) => void pick(e.target.files?.[0])}
      />
      {step === 'choose' && (
        <div className={styles.stack}>
          {offlineLinked && <Notice tone="warning">{NEEDS_INTERNET_CHOOSE}</Notice>}
          {stopped && (
            <Notice tone="warning" role="status">
              {importStoppedText(stopped)} Importing the same file again adds the rest.
            </Notice>
          )}
          <div className={styles.drop}>
            <Button size="xl" full icon="Upload" variant="secondary" onClick={() => picker.current?.click()}>
              Choose a file
            </Button>
            <span className={styles.hint}>{linked ? 'CSV or Excel' : 'CSV. From Excel: File, Save As, CSV'}</span>
          </div>
          {chooseError && <Notice tone="error" role="alert">{chooseError}</Notice>}
          <div className={styles.template}>
            <div>
              <p className={styles.strong}>Template</p>
              <p className={styles.hint}>The columns Vorna reads, with two example rows to copy.</p>
            </div>
            <Button variant="secondary" size="s" icon="Download" onClick={() => void saveTemplate()}>
              Save template
            </Button>
          </div>
        </div>
      )}
      {step === 'preview' && chosen && (
        <Preview
          chosen={chosen}
          parse={parse}
          plan={plan}
          planning={planning}
          linked={linked}
          offlineLinked={offlineLinked}
          options={options}
          setOptions={setOptions}
          sendError={sendError}
          onSaveProblems={(issues) => void saveProblems(parse?.header ?? [], issues)}
        />
      )}
      {step === 'working' && (
        <div className={styles.stack} role="status">
          <p>Importing your products. Please keep this window open...</p>
          {progress && progress.total > 0 ? (
            <>
              <ProgressBar percent={(progress.done / progress.total) * 100} label="Import progress" />
              <p className={`${styles.hint} tabular`}>
                {formatCount(progress.done)} of {formatCount(progress.total)} products
              </p>
            </>
          ) : (
            <ProgressBar label="Import progress" />
          )}
        </div>
      )}
      {step === 'result' && outcome && (
        <Result
          outcome={outcome}
          parse={parse}
          onSaveProblems={(header, issues) => void saveProblems(header, issues)}
        />
      )}
    </Dialog>
  );
}

function columnsText(parse: ImportParse): string {
  const found = parse.columns
    .map((c) => (c.header.toLowerCase() === c.label.toLowerCase() ? c.label : `${c.label} (from "${c.header}")`))
    .join(' · ');
  return found;
}

interface PreviewProps {
  chosen: Chosen;
  parse: ImportParse | null;
  plan: ImportPlan | null;
  planning: boolean;
  linked: boolean;
  offlineLinked: boolean;
  options: Required<ImportOptions>;
  setOptions: (o: Required<ImportOptions>) => void;
  sendError: string | null;
  onSaveProblems: (issues: ImportIssue[]) => void;
}

function Preview({ chosen, parse, plan, planning, linked, offlineLinked, options, setOptions, sendError, onSaveProblems }: PreviewProps) {
  const chips: string[] = [];
  if (plan) {
    const left = plan.leftAlone.length;
    const bad = plan.problems.length;
    chips.push(`${formatCount(plan.creates.length)} will be added`);
    if (plan.updates.length > 0) chips.push(`${formatCount(plan.updates.length)} will be updated`);
    if (left > 0) chips.push(`${formatCount(left)} left as they are`);
    if (bad > 0) chips.push(`${formatCount(bad)} ${bad === 1 ? 'has a problem and will be skipped' : 'have problems and will be skipped'}`);
  } else if (parse && !parse.fatal) {
    chips.push(`${formatCount(parse.rows.length)} look fine`);
    const bad = parse.issues.length;
    if (bad > 0) chips.push(`${formatCount(bad)} ${bad === 1 ? 'has a problem' : 'have problems'}`);
  }
  const problems = plan ? plan.problems : (parse?.issues ?? []);
  const readNote = parse && chosen.encoding ? importReadNote(chosen.encoding, parse.separator, chosen.mixed) : null;
  const lines = plan?.lines ?? [];
  const shown = lines.slice(0, 8);
  const columns: Column<ImportLine>[] = [
    { key: 'line', header: 'Line', width: '4rem', render: (l) => <span className="tabular">{l.line}</span> },
    { key: 'name', header: 'Name', render: (l) => l.name || '(no name)' },
    { key: 'price', header: 'Price', align: 'right', width: '7rem', render: (l) => (l.price === null ? '' : <span className="tabular">{formatMoney(l.price)}</span>) },
    { key: 'stock', header: 'Stock', align: 'right', width: '5rem', render: (l) => (l.quantity === null ? '' : <span className="tabular">{formatCount(l.quantity)}</span>) },
    {
      key: 'what',
      header: 'What happens',
      wrap: true,
      render: (l) => (
        <span className={styles.what}>
          <StatusBadge tone={ACTIONS[l.action].tone}>{ACTIONS[l.action].label}</StatusBadge>
          {l.note ? <span className={styles.note}>{l.note}</span> : null}
        </span>
      ),
    },
  ];

  return (
    <div className={styles.stack}>
      {sendError && <Notice tone="error" role="alert">{sendError}</Notice>}
      {chosen.excel && !chosen.refusal && (
        <Notice tone="info">
          This is a spreadsheet. It cannot be shown here, so Vorna online will read it when you import. Save it as CSV first if you want to see a preview.
        </Notice>
      )}
      {offlineLinked && <Notice tone="warning">{NEEDS_INTERNET_PREVIEW}</Notice>}
      {readNote && <Notice tone="info">{readNote}</Notice>}
      {chosen.refusal && <Notice tone="error" role="alert">{chosen.refusal}</Notice>}
      {parse?.fatal && <Notice tone="error" role="alert">{parse.fatal}</Notice>}
      {planning && parse && !parse.fatal && !plan && <ProgressBar label="Reading your products" />}
      {chips.length > 0 && (
        <div className={styles.chips}>
          {chips.map((c) => (
            <span key={c} className={styles.chip}>
              {c}
            </span>
          ))}
        </div>
      )}
      {linked && !plan && !chosen.excel && parse && !parse.fatal && (
        <p className={styles.hint}>Vorna online adds the new products and tells you what it did. It decides which ones already exist.</p>
      )}
      {parse && parse.columns.length > 0 && (
        <div>
          <p className={styles.strong}>Columns we found</p>
          <p className={styles.hint}>
            {columnsText(parse)}
            {parse.ignoredColumns.length > 0 ? ` · Not used: ${parse.ignoredColumns.join(', ')}` : ''}
          </p>
        </div>
      )}
      {plan && (
        <div className={styles.options}>
          <p className={styles.strong}>For products you already have</p>
          <Checkbox
            label="Update them from the file (price, cost, description, category). Blank cells never erase anything."
            checked={options.updateExisting}
            onCheckedChange={(on) => setOptions({ ...options, updateExisting: on, setStock: on ? options.setStock : false })}
          />
          {options.updateExisting && (
            <Checkbox
              label="Also set their stock to the number in the file. Off by default: your stock counts stay as they are."
              checked={options.setStock}
              onCheckedChange={(on) => setOptions({ ...options, setStock: on })}
            />
          )}
          <Checkbox
            label="The file has its own SKU codes: use them"
            checked={options.hasSku}
            onCheckedChange={(on) => setOptions({ ...options, hasSku: on })}
          />
          <p className={styles.hint}>Products are matched by SKU (if you ticked the box), then barcode, then name.</p>
        </div>
      )}
      {plan && shown.length > 0 && (
        <div>
          <p className={styles.caption}>
            First {formatCount(shown.length)} of {plural(lines.length, 'row')}
          </p>
          <DataTable label="What the file would do" columns={columns} data={shown} rowKey={(l) => String(l.line)} />
        </div>
      )}
      {problems.length > 0 && (
        <Problems
          title="Rows with problems (they will be skipped)"
          issues={problems}
          shown={5}
          format={(i) => `Line ${i.line}${i.name ? ` (${i.name})` : ''}: ${i.reason}`}
          button="Save these rows as a file to fix"
          onSave={() => onSaveProblems(problems)}
        />
      )}
    </div>
  );
}

function Problems({
  title,
  issues,
  shown,
  format,
  button,
  onSave,
  hint,
}: {
  title: string;
  issues: ImportIssue[];
  shown: number;
  format: (i: ImportIssue) => string;
  button: string;
  onSave: () => void;
  hint?: string;
}) {
  const more = issues.length - shown;
  return (
    <div className={styles.problems}>
      <p className={styles.strong}>{title}</p>
      <ul className={styles.list}>
        {issues.slice(0, shown).map((i) => (
          <li key={`${i.line}-${i.reason}`}>{format(i)}</li>
        ))}
        {more > 0 && <li className={styles.hint}>and {formatCount(more)} more</li>}
      </ul>
      <div>
        <Button variant="secondary" size="s" icon="Download" onClick={onSave}>
          {button}
        </Button>
      </div>
      {hint && <p className={styles.hint}>{hint}</p>}
    </div>
  );
}

function Result({
  outcome,
  parse,
  onSaveProblems,
}: {
  outcome: { message: string; result: ImportResult | null };
  parse: ImportParse | null;
  onSaveProblems: (header: string[], issues: ImportIssue[]) => void;
}) {
  const { result, message } = outcome;
  const issues = result ? result.issues : (parse?.issues ?? []);
  const header = result && result.header.length > 0 ? result.header : (parse?.header ?? []);
  const tiles: { value: number; label: string; bad?: boolean }[] = result
    ? [
        { value: result.created, label: 'added' },
        { value: result.updated, label: 'updated' },
        { value: result.skipped, label: 'left as they are' },
        { value: result.failed, label: 'not imported', bad: result.failed > 0 },
      ]
    : [];
  return (
    <div className={styles.stack}>
      {result ? (
        <>
          <div className={styles.tiles}>
            {tiles.map((t) => (
              <div key={t.label} className={styles.tile}>
                <span className={`${styles.figure} ${t.bad ? styles.bad : ''} tabular`}>{formatCount(t.value)}</span>
                <span className={styles.hint}>{t.label}</span>
              </div>
            ))}
          </div>
          {message && <p className={styles.message}>{message}</p>}
        </>
      ) : (
        <Notice tone="success">{message}</Notice>
      )}
      {issues.length > 0 && (
        <Problems
          title={result ? 'Rows that were not imported' : 'Problems we found in the file before sending it'}
          issues={issues}
          shown={6}
          format={issueText}
          button="Download the rows with problems (CSV)"
          onSave={() => onSaveProblems(header, issues)}
          hint="Fix them in Excel and import the file again. Rows already imported are not added twice."
        />
      )}
    </div>
  );
}
