// Shows a new recovery code once and does not let the owner go on until two of its groups are
// typed back, so a code that was never written down is caught here rather than on a bad day.
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import type { NativeBridge } from '../../../../data/native';
import { Button, Checkbox, Notice, TextField } from '../../../ui';
import styles from './RecoverySheet.module.css';
import {
  checkGroups,
  codeLines,
  ordinal,
  pickCheckGroups,
  printablePage,
  RECOVERY_FILE_NAME,
  recoveryFileText,
} from './code';

export interface RecoverySheetProps {
  code: string;
  storeName?: string | null;
  native: Pick<NativeBridge, 'saveFileText'>;
  onConfirmed: () => Promise<unknown> | void;
  onError?: (message: string) => void;
  secondary?: ReactNode;
  confirmLabel?: string;
  disabled?: boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Something went wrong.');

function printPage(html: string): boolean {
  try {
    const frame = document.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    frame.style.position = 'fixed';
    frame.style.width = '0';
    frame.style.height = '0';
    frame.style.border = '0';
    frame.style.right = '0';
    frame.style.bottom = '0';
    frame.onload = () => {
      try {
        frame.contentWindow?.focus();
        frame.contentWindow?.print();
      } catch {
        // the status line already says what to do when no print window opens
      }
    };
    frame.srcdoc = html;
    document.body.appendChild(frame);
    setTimeout(() => frame.remove(), 60_000);
    return true;
  } catch {
    return false;
  }
}

export function RecoverySheet({
  code,
  storeName,
  native,
  onConfirmed,
  onError,
  secondary,
  confirmLabel = 'Continue',
  disabled = false,
}: RecoverySheetProps) {
  const picked = useMemo(() => {
    try {
      return pickCheckGroups(code);
    } catch {
      return null;
    }
  }, [code]);
  const [saved, setSaved] = useState(false);
  const [answers, setAnswers] = useState<[string, string]>(['', '']);
  const [wrong, setWrong] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  // Where the file went, or why it did not: one line, so a failed save can never stand beside an
  // earlier "Saved to" and read as saved. Only another save changes it; copying or typing does not.
  const [fileNote, setFileNote] = useState<{ failed: boolean; text: string } | null>(null);
  const firstRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setSaved(false);
    setAnswers(['', '']);
    setWrong(false);
    setStatus('');
    setFileNote(null);
  }, [code]);

  useEffect(() => {
    if (saved) firstRef.current?.focus();
  }, [saved]);

  const ready = saved && !!picked && answers[0].trim() !== '' && answers[1].trim() !== '' && !busy && !disabled;

  const saveFile = async () => {
    try {
      const path = await native.saveFileText(RECOVERY_FILE_NAME, recoveryFileText(code, storeName), 'txt');
      if (path) setFileNote({ failed: false, text: `Saved to ${path}. Keep that file away from this computer, for example on a USB stick.` });
    } catch (e) {
      const message = errorText(e);
      setFileNote({ failed: true, text: message });
      onError?.(message);
    }
  };

  const print = () => {
    setStatus(
      printPage(printablePage(code, storeName))
        ? 'If no print window opens, printing is not available here. Use Save as a file, or write the code down.'
        : 'Printing is not available on this computer. Save it as a file instead.',
    );
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setStatus('Copied. Paste it somewhere safe, for example a note on your phone.');
    } catch {
      setStatus('Copying did not work on this computer. Save it as a file or write it down.');
    }
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!ready || !picked) return;
    if (!checkGroups(code, picked, answers)) {
      setWrong(true);
      return;
    }
    setBusy(true);
    try {
      await onConfirmed();
    } finally {
      setBusy(false);
    }
  };

  const setAnswer = (i: 0 | 1, value: string) => {
    setWrong(false);
    setAnswers((a) => (i === 0 ? [value, a[1]] : [a[0], value]));
  };

  return (
    <form className={styles.sheet} onSubmit={submit} noValidate>
      <Notice tone="warning">
        Your store is encrypted on this computer. If you forget the owner password,{' '}
        <strong>this code is the only way back in</strong>: Vorna support can't open your store for you. It is shown{' '}
        <strong>once</strong>. Save it as a file or print it, and keep it away from this computer. A photo on your phone
        also works.
      </Notice>
      <div className={styles.code} data-testid="recovery-code">
        {codeLines(code).map((line) => (
          <div key={line}>{line}</div>
        ))}
      </div>
      <div className={styles.actions}>
        <Button variant="secondary" icon="Download" onClick={saveFile}>
          Save as a file
        </Button>
        <Button variant="secondary" icon="Printer" onClick={print}>
          Print
        </Button>
        <Button variant="secondary" icon="Copy" onClick={copy}>
          Copy
        </Button>
      </div>
      {fileNote &&
        (fileNote.failed ? (
          <p className={styles.failed} role="alert" data-testid="recovery-file-note">
            {fileNote.text}
          </p>
        ) : (
          <p className={styles.status} role="status" data-testid="recovery-file-note">
            {fileNote.text}
          </p>
        ))}
      <p className={styles.status} role="status" aria-live="polite">
        {status}
      </p>
      <Checkbox label="I have saved my recovery code somewhere safe." checked={saved} onCheckedChange={setSaved} />
      {saved && picked && (
        <div className={styles.check}>
          <p className={styles.ask}>
            To be sure, type the {ordinal(picked[0])} and {ordinal(picked[1])} groups of the code (4 characters each).
          </p>
          <div className={styles.answers}>
            {([0, 1] as const).map((i) => (
              <TextField
                key={i}
                ref={i === 0 ? firstRef : undefined}
                className={styles.answer}
                value={answers[i]}
                maxLength={9}
                autoComplete="off"
                spellCheck={false}
                placeholder={`${ordinal(picked[i]).charAt(0).toUpperCase()}${ordinal(picked[i]).slice(1)} group`}
                aria-label={`${ordinal(picked[i]).charAt(0).toUpperCase()}${ordinal(picked[i]).slice(1)} group of the code`}
                invalid={wrong}
                onChange={(e) => setAnswer(i, e.target.value)}
              />
            ))}
          </div>
          {wrong && (
            <p className={styles.wrong} role="alert">
              That is not right. Look at the code above and try again.
            </p>
          )}
        </div>
      )}
      <div className={styles.footer}>
        <Button type="submit" disabled={!ready} busy={busy}>
          {busy || disabled ? 'Saving...' : confirmLabel}
        </Button>
        {secondary}
      </div>
    </form>
  );
}
