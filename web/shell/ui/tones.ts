import { theme } from './theme';

export type Tone = 'info' | 'success' | 'warning' | 'error';
export type ToneAlias = Tone | 'neutral' | 'ok' | 'warn' | 'danger' | 'bad';

const aliases: Record<string, Tone> = { neutral: 'info', ok: 'success', warn: 'warning', danger: 'error', bad: 'error' };

/** A tone name with its aliases resolved (neutral → info, ok → success, warn → warning, danger and bad → error). */
export function resolveTone(name: string): string {
  return aliases[name] ?? name;
}

/** The colour set of a tone; an unknown name gives the info colours. */
export function toneColors(name: string): { bg: string; border: string; text: string } {
  const tone = resolveTone(name) as Tone;
  return theme.tones[tone] ?? theme.tones.info;
}

export type StatusTone = 'green' | 'blue' | 'yellow' | 'red' | 'grey' | 'dark';

const statusWords: Record<string, StatusTone> = {
  created: 'blue',
  processing: 'yellow',
  'in transit': 'blue',
  delayed: 'yellow',
  cancelled: 'red',
  delivered: 'green',
  pending: 'yellow',
  completed: 'green',
  refunded: 'red',
  returned: 'red',
  'partly returned': 'yellow',
  settled: 'green',
  archived: 'grey',
  reviewing: 'blue',
  draft: 'grey',
  paid: 'green',
  unpaid: 'yellow',
  'payment pending': 'yellow',
  active: 'green',
  inactive: 'grey',
  sent: 'blue',
};

/** The colour tone of a status word (of orders, sales, invoices, payments, accounts); unknown words are grey. */
export function statusTone(word: string | null | undefined): StatusTone {
  const key = (word ?? '').toLowerCase().replace(/[_-]+/g, ' ').trim();
  return statusWords[key] ?? 'grey';
}
