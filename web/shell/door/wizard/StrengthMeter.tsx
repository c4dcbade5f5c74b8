import { passwordStrength, strengthLine, type PasswordContext } from '../../../data/accounts';
import styles from '../door.module.css';

// Four bars and "<label>. <hint>"; the first max(1, score) bars are coloured. Given the name and
// sign-in name, it knows what saving would refuse.
export function StrengthMeter({ password, rules }: { password: string; rules?: PasswordContext }) {
  const s = passwordStrength(password, rules);
  const tone = s.score <= 1 ? 'bad' : s.score === 2 ? 'fair' : 'good';
  const lit = Math.max(1, s.score);
  return (
    <div className={styles.tight} aria-live="polite">
      <div className={styles.meter} aria-hidden="true">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={styles.bar} data-on={password && i < lit ? tone : undefined} />
        ))}
      </div>
      <p className={styles.note}>{strengthLine(s)}</p>
    </div>
  );
}
