// First run: the shop chooses between a Vorna account and a store kept on this computer only.
import { useState } from 'react';
import { isInsideShell } from '../../../data/native';
import { ChoiceCard, Notice, StepScreen } from '../../ui';
import { useStore } from '../../app';
import { RestoreForm } from '../restore/RestoreForm';
import styles from '../door.module.css';

type View = 'choose' | 'offline' | 'restore';

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Something went wrong.');

export function StartScreen() {
  const store = useStore();
  const [view, setView] = useState<View>('choose');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const shell = isInsideShell();

  const startOffline = async () => {
    setBusy(true);
    setError('');
    try {
      await store.startOffline();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  if (view === 'restore') {
    return <RestoreForm origin="start" fresh onBack={() => setView('offline')} />;
  }

  if (view === 'offline') {
    return (
      <StepScreen view="offline" onBack={busy ? undefined : () => setView('choose')}>
        <div className={styles.stack}>
          <h1 className={styles.title}>Work offline on this computer</h1>
          <p className={styles.lead}>Start a new store, or bring back one you used before from its backup file.</p>
          {error && (
            <Notice tone="danger" role="alert">
              {error}
            </Notice>
          )}
          <ChoiceCard
            icon="Store"
            title="Set up a new store"
            body="Add your store's details and the owner account. Takes about two minutes."
            disabled={busy}
            onClick={startOffline}
          />
          <ChoiceCard
            icon="History"
            title="Bring back a store from a backup"
            body="Moving to a new computer? Choose the backup file (.vbk) and type its password. Everything comes back."
            disabled={busy}
            onClick={() => setView('restore')}
          />
        </div>
      </StepScreen>
    );
  }

  return (
    <StepScreen view="choose">
      <div className={styles.stack}>
        <h1 className={styles.title}>How do you want to run vorna?</h1>
        <p className={styles.lead}>Both ways keep working when the internet is down.</p>
        <ChoiceCard
          icon="Cloud"
          title="Use my Vorna online account"
          body="Sign in with your Vorna email. Your shop is kept safe online and you can use it on other devices."
          onClick={() => store.chooseCloud()}
        />
        <ChoiceCard
          icon="HardDrive"
          title="Work offline on this computer"
          body={
            shell
              ? 'No account needed. Everything stays on this computer, with no internet at all.'
              : 'No account needed. This needs the vorna desktop app.'
          }
          disabled={!shell}
          onClick={() => setView('offline')}
        />
      </div>
    </StepScreen>
  );
}
