// Catches a screen that throws while drawing and shows a calm screen instead of a blank window.
import { Component, useEffect, useState, type ErrorInfo, type ReactNode } from 'react';
import { supportContactLines } from '../../../data/settings';
import { Icon, StepButton, StepLead, StepScreen, StepStack, StepTitle } from '../../ui';
import styles from './CrashGuard.module.css';
import {
  clearCrashRecord,
  countCrash,
  crashDetails,
  currentRoute,
  HEALTHY_MS,
  pageStorage,
  routeWithoutQuery,
} from './crashLog';

interface State {
  error: unknown;
  crashes: number;
  details: string;
}

export class CrashGuard extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, crashes: 0, details: '' };
  private healthy: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('Unknown error') };
  }

  componentDidMount(): void {
    this.healthy = setTimeout(() => {
      this.healthy = null;
      if (!this.state.error) clearCrashRecord(pageStorage());
    }, HEALTHY_MS);
  }

  componentWillUnmount(): void {
    if (this.healthy) clearTimeout(this.healthy);
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Vorna Desktop crashed:', error, info.componentStack);
    if (this.healthy) clearTimeout(this.healthy);
    this.healthy = null;
    const now = Date.now();
    const crashes = countCrash(pageStorage(), now);
    this.setState({ crashes, details: crashDetails(error, currentRoute(window.location.hash), now) });
  }

  render(): ReactNode {
    if (!this.state.error) return this.props.children;
    return <CrashScreen crashes={Math.max(1, this.state.crashes)} details={this.state.details} />;
  }
}

function leaveTo(hash: string): void {
  window.location.hash = hash;
  window.location.reload();
}

function CopyButton({ details }: { details: string }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(details);
      setCopied(true);
    } catch {
      // nothing was copied, so nothing changes
    }
  };
  return (
    <StepButton kind="fill" full onClick={() => void copy()}>
      <span aria-live="polite">{copied ? 'Copied. Paste it in your message to support' : 'Copy details for support'}</span>
    </StepButton>
  );
}

function Details({ details }: { details: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <StepButton kind="plain" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className={styles.fold} data-open={open ? '' : undefined}>
          <Icon name="ChevronRight" size={16} />
        </span>
        Show details
      </StepButton>
      {open && <pre className={styles.details}>{details}</pre>}
    </div>
  );
}

export function CrashScreen({ crashes, details }: { crashes: number; details: string }) {
  const route = routeWithoutQuery(currentRoute(window.location.hash));
  useEffect(() => {
    document.title = 'Vorna Desktop';
  }, []);
  if (crashes < 2) {
    return (
      <StepScreen view="crash">
        <StepStack>
          <StepTitle>Something went wrong</StepTitle>
          <StepLead>vorna stopped this screen to keep your data safe. Nothing has been lost. Reload to carry on.</StepLead>
          <StepStack gap="0.75rem">
            <StepButton full onClick={() => window.location.reload()}>
              Reload vorna
            </StepButton>
            <CopyButton details={details} />
          </StepStack>
          <Details details={details} />
        </StepStack>
      </StepScreen>
    );
  }
  const home = route === '/';
  const lines = supportContactLines();
  return (
    <StepScreen view="crash-again">
      <StepStack>
        <StepTitle>vorna keeps stopping here</StepTitle>
        <StepLead>
          Your data is safe; nothing has been lost. Reloading brings back the same problem, so open another screen and send
          Vorna support the details so they can fix it.
        </StepLead>
        <StepStack gap="0.75rem">
          <StepButton full onClick={() => leaveTo(home ? '#/settings/help' : '#/')}>
            {home ? 'Open Help and support' : 'Open the dashboard'}
          </StepButton>
          <CopyButton details={details} />
          <StepButton kind="plain" full onClick={() => window.location.reload()}>
            Reload anyway
          </StepButton>
        </StepStack>
        {lines.length > 0 && (
          <dl className={styles.support}>
            {lines.map((line) => (
              <div key={line.label} className={styles.supportLine}>
                <dt>{line.label}</dt>
                <dd>
                  <a href={line.href} target="_blank" rel="noreferrer">
                    {line.text}
                  </a>
                </dd>
              </div>
            ))}
          </dl>
        )}
        <Details details={details} />
      </StepStack>
    </StepScreen>
  );
}
