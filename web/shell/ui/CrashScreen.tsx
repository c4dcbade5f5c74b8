import { useState, type ReactNode } from 'react';
import styles from './CrashScreen.module.css';
import { StepButton } from './Button';
import { cx } from './cx';
import { Icon } from './icons';
import { StepLead, StepScreen, StepTitle } from './StepScreen';
import { copyText } from './Widgets';

export interface CrashScreenProps {
  /** Two or more crashes in a row: offer a way out to another screen. */
  repeat: boolean;
  /** The text for support ("<name>: <message>", "Screen: …", "Time: …", stack lines). */
  details: string;
  /** The crash happened on "/": the way out is Help and support instead of the dashboard. */
  onDashboard: boolean;
  onReload: () => void;
  /** Opens the dashboard (or Help and support when `onDashboard`) and reloads. */
  onLeave: () => void;
  /** The support contacts, shown on the repeated-crash screen. */
  support?: ReactNode;
  /** Writes to the clipboard; true on success. Defaults to the page's clipboard. */
  copy?: (text: string) => Promise<boolean>;
}

/** What a person sees instead of a screen that failed to draw. */
export function CrashScreen({ repeat, details, onDashboard, onReload, onLeave, support, copy = copyText }: CrashScreenProps) {
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const onCopy = async () => {
    if (await copy(details)) setCopied(true);
  };
  const copyButton = (
    <StepButton kind="fill" icon="Copy" onClick={onCopy}>
      {copied ? 'Copied. Paste it in your message to support' : 'Copy details for support'}
    </StepButton>
  );
  return (
    <StepScreen view={repeat ? 'crash-repeat' : 'crash'} wide>
      {repeat ? (
        <>
          <StepTitle>vorna keeps stopping here</StepTitle>
          <StepLead>
            Your data is safe; nothing has been lost. Reloading brings back the same problem, so open another screen and send Vorna
            support the details so they can fix it.
          </StepLead>
          <div className={styles.buttons}>
            <StepButton kind="primary" onClick={onLeave}>
              {onDashboard ? 'Open Help and support' : 'Open the dashboard'}
            </StepButton>
            {copyButton}
            <StepButton kind="plain" onClick={onReload}>
              Reload anyway
            </StepButton>
          </div>
        </>
      ) : (
        <>
          <StepTitle>Something went wrong</StepTitle>
          <StepLead>vorna stopped this screen to keep your data safe. Nothing has been lost. Reload to carry on.</StepLead>
          <div className={styles.buttons}>
            <StepButton kind="primary" icon="RefreshCw" onClick={onReload}>
              Reload vorna
            </StepButton>
            {copyButton}
          </div>
        </>
      )}
      <p className={styles.copied} role="status" aria-live="polite">
        {copied ? 'Copied. Paste it in your message to support' : ''}
      </p>
      {repeat && support && <div className={styles.support}>{support}</div>}
      <div className={cx(styles.fold, open && styles.open)}>
        <button type="button" className={styles.foldButton} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          Show details
          <span className={styles.chevron}>
            <Icon name="ChevronDown" size={16} />
          </span>
        </button>
        {open && <pre className={styles.details}>{details}</pre>}
      </div>
    </StepScreen>
  );
}
