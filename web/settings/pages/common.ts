import { showToast } from '../../shell/ui';

export function errorText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : typeof e === 'string' ? e : '';
}

export const saved = () => showToast('Saved', 'success');
