// Catches a screen that throws while drawing and shows a calm screen instead of a blank window.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { supportContactLines } from '../../../data/settings';
import { CrashScreen } from '../../ui';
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
    return <CrashView crashes={Math.max(1, this.state.crashes)} details={this.state.details} />;
  }
}

function leaveTo(hash: string): void {
  window.location.hash = hash;
  window.location.reload();
}

function SupportLines() {
  const lines = supportContactLines();
  if (!lines.length) return null;
  return (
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
  );
}

function CrashView({ crashes, details }: { crashes: number; details: string }) {
  const onDashboard = routeWithoutQuery(currentRoute(window.location.hash)) === '/';
  return (
    <CrashScreen
      repeat={crashes >= 2}
      details={details}
      onDashboard={onDashboard}
      onReload={() => window.location.reload()}
      onLeave={() => leaveTo(onDashboard ? '#/settings/help' : '#/')}
      support={<SupportLines />}
    />
  );
}
