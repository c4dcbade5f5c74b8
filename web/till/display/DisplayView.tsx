// The customer's screen: it draws the last state the till sent and nothing else.
import NumberFlow from '@number-flow/react';
import { Component, useEffect, useState, type ReactNode } from 'react';
import { Icon, numberFormat } from '../../shell/ui';
import { onDisplayState, DISPLAY_TITLE } from './channel';
import { groupAccount, type CustomerDisplayState } from './state';
import styles from './display.module.css';

const naira = (n: number) => numberFormat('en-NG', { style: 'currency', currency: 'NGN', minimumFractionDigits: Number.isInteger(Math.round(n * 100) / 100) ? 0 : 2, maximumFractionDigits: 2 }).format(n);
const minus = (n: number) => `\u2212${naira(n)}`;
const pad = (n: number) => String(n).padStart(2, '0');
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function Amount({ value }: { value: number }) {
  const whole = Number.isInteger(Math.round(value * 100) / 100);
  return (
    <NumberFlow
      value={value}
      locales="en-NG"
      format={{ style: 'currency', currency: 'NGN', minimumFractionDigits: whole ? 0 : 2, maximumFractionDigits: whole ? 0 : 2 }}
      transformTiming={{ duration: 900, easing: 'ease-out' }}
      spinTiming={{ duration: 900, easing: 'ease-out' }}
    />
  );
}

// A broken state shows the blank page until the next one arrives.
class Quiet extends Component<{ children: ReactNode; stamp: unknown }, { broken: boolean; stamp: unknown }> {
  state = { broken: false, stamp: this.props.stamp };
  static getDerivedStateFromError() {
    return { broken: true };
  }
  static getDerivedStateFromProps(p: { stamp: unknown }, s: { broken: boolean; stamp: unknown }) {
    return p.stamp !== s.stamp ? { broken: false, stamp: p.stamp } : null;
  }
  render() {
    return this.state.broken ? null : this.props.children;
  }
}

function Logo({ src }: { src: string | null }) {
  const [failed, setFailed] = useState(false);
  return <img className={styles.logo} src={!src || failed ? '/vorna.jpg' : src} alt="" onError={() => setFailed(true)} />;
}

export function CustomerDisplay() {
  const [state, setState] = useState<CustomerDisplayState | null>(null);
  useEffect(() => {
    document.title = DISPLAY_TITLE;
    return onDisplayState((s) => setState(s));
  }, []);
  return (
    <div className={styles.page} data-testid="customer-display">
      <Quiet stamp={state}>{state && <Stage s={state} />}</Quiet>
    </div>
  );
}

function Stage({ s }: { s: CustomerDisplayState }) {
  if (s.stage === 'idle') {
    return (
      <div className={`${styles.idle} ${s.store.mono ? styles.mono : ''}`} data-stage="idle">
        <Logo src={s.store.logo} />
        <h1 className={styles.storeName}>{s.store.name}</h1>
        <p className={styles.welcome}>{s.store.welcome}</p>
        <p className={styles.muted}>Pay by cash, transfer or card</p>
        {s.store.address && <p className={styles.muted}>{s.store.address}</p>}
        {s.store.phone && <p className={styles.muted}>{s.store.phone}</p>}
      </div>
    );
  }
  const at = new Date(s.at);
  const items = s.stage === 'items';
  return (
    <div className={`${styles.split} ${s.store.mono ? styles.mono : ''}`} data-stage={s.stage}>
      <div className={styles.paper}>
        <div className={styles.paperHead}>
          <strong>{s.store.name}</strong>
          {s.store.address && <span>{s.store.address}</span>}
          <span>{`${at.getDate()} ${MONTHS[at.getMonth()]} · ${pad(at.getHours())}:${pad(at.getMinutes())}`}</span>
          {s.servedBy && <span>{`Served by ${s.servedBy}`}</span>}
        </div>
        <div className={styles.paperLines}>
          {s.lines.map((l) => (
            <div key={l.key} className={`${styles.pline} ${items && l.key === s.latestKey ? styles.latest : ''}`}>
              <span className={styles.pname}>{l.name}</span>
              <span className={styles.pqty}>{`${l.qty} \u00d7 ${naira(l.price)}`}</span>
              <span className={styles.pamt}>{naira(l.amount)}</span>
            </div>
          ))}
        </div>
        {!items && (
          <div className={styles.paperTotals}>
            {(s.discount > 0 || s.taxes.length > 0) && (
              <div className={styles.prow}>
                <span>Subtotal</span>
                <span>{naira(s.subtotal)}</span>
              </div>
            )}
            {s.discount > 0 && (
              <div className={styles.prow}>
                <span>{`Discount${s.discountLabel ? ` (${s.discountLabel})` : ''}`}</span>
                <span>{minus(s.discount)}</span>
              </div>
            )}
            {s.taxes.map((t) => (
              <div className={styles.prow} key={t.label}>
                <span>{t.label}</span>
                <span>{naira(t.amount)}</span>
              </div>
            ))}
            <div className={`${styles.prow} ${styles.ptotal}`}>
              <span>Total</span>
              <span>{naira(s.total)}</span>
            </div>
            {s.stage === 'done' &&
              (s.paidWith === 'cash' ? (
                <>
                  <div className={styles.prow}>
                    <span>Paid in cash</span>
                    <span>{naira(s.cashGiven ?? s.total)}</span>
                  </div>
                  {s.change !== null && (
                    <div className={styles.prow}>
                      <span>Change</span>
                      <span>{naira(s.change)}</span>
                    </div>
                  )}
                </>
              ) : (
                <div className={styles.prow}>
                  <span>{s.paidWith === 'card' ? 'Paid by card' : 'Paid by transfer'}</span>
                  <span>{naira(s.total)}</span>
                </div>
              ))}
            {s.stage === 'done' && (s.store.foot ? <p className={styles.foot}>{s.store.foot}</p> : <div className={styles.torn} />)}
          </div>
        )}
      </div>
      <div className={styles.panel}>
        <div className={styles.bigLabel}>{items ? 'Total' : 'To pay'}</div>
        <div className={styles.big} data-testid="display-total" data-amount={naira(s.total)}>
          <Amount value={s.total} />
        </div>
        <div className={styles.muted}>
          {`${s.count} ${s.count === 1 ? 'item' : 'items'}`}
          {s.discount > 0 ? `, ${naira(s.discount)} off` : ''}
        </div>
        <div className={styles.stagePanel}>
          {s.stage === 'items' && <p className={styles.say}>Pay by cash, transfer or card</p>}
          {s.stage === 'review' && (
            <>
              <p className={styles.say}>That's everything</p>
              <p className={styles.muted}>Check your items on the receipt before you pay.</p>
            </>
          )}
          {s.stage === 'cash' && (
            <>
              <div className={styles.kv}>
                <span>Cash given</span>
                <strong>{naira(s.cashGiven ?? 0)}</strong>
              </div>
              {s.change !== null && (
                <div className={styles.kv}>
                  <span>Your change</span>
                  <strong>{naira(s.change)}</strong>
                </div>
              )}
            </>
          )}
          {s.stage === 'transfer' &&
            (s.transferIn ? (
              <>
                <p className={styles.say}>Your transfer is in</p>
                <p className={styles.muted}>Thank you. The cashier is finishing your sale.</p>
              </>
            ) : s.bank ? (
              <>
                <p className={styles.say}>Send exactly this amount to:</p>
                <div className={styles.kv}>
                  <span>Account number</span>
                  <strong>{groupAccount(s.bank.number)}</strong>
                </div>
                {s.bank.name && (
                  <div className={styles.kv}>
                    <span>Account name</span>
                    <strong>{s.bank.name}</strong>
                  </div>
                )}
                {s.bank.bank && (
                  <div className={styles.kv}>
                    <span>Bank</span>
                    <strong>{s.bank.bank}</strong>
                  </div>
                )}
              </>
            ) : (
              <>
                <p className={styles.say}>Pay by transfer</p>
                <p className={styles.muted}>The cashier will give you the account to send it to.</p>
              </>
            ))}
          {s.stage === 'card' && (
            <>
              <p className={styles.say}>Pay on the card machine (POS)</p>
              <p className={styles.muted}>Tap or insert your card, then enter your PIN on the machine. Never tell anyone your PIN.</p>
            </>
          )}
          {s.stage === 'done' && (
            <>
              <span className={styles.tick}>
                <Icon name="Check" size={40} />
              </span>
              <p className={styles.say}>{`Thank you${s.customer ? `, ${s.customer}` : ''}`}</p>
              <p className={styles.muted}>Your receipt is printing. Please take it.</p>
              {s.paidWith === 'cash' && (s.change ?? 0) > 0 && (
                <div className={styles.kv}>
                  <span>Your change</span>
                  <strong>{naira(s.change ?? 0)}</strong>
                </div>
              )}
            </>
          )}
        </div>
        {s.waiting && (
          <div className={styles.waiting}>
            {`Waiting for a transfer of ${naira(s.waiting.total)}`}
            {s.waiting.bank ? ` to ${groupAccount(s.waiting.bank.number)}${s.waiting.bank.bank ? `, ${s.waiting.bank.bank}` : ''}` : ''}
          </div>
        )}
      </div>
    </div>
  );
}
