import { describe, expect, it } from 'vitest';
import { themeCss, themeVariables, vars } from './theme';

describe('theme', () => {
  it('names every value once, with the names the style sheets use', () => {
    const names = themeVariables().map(([k]) => k);
    expect(new Set(names).size).toBe(names.length);
    for (const name of ['--white', '--black', '--page', '--beige-500', '--text-secondary', '--font-size-base', '--space-4', '--radius-lg', '--z-modal-backdrop', '--z-tooltip-top', '--ease', '--tones-warning-border', '--status-green-dot', '--field-error-text', '--step-fill']) {
      expect(names).toContain(name);
    }
    expect(vars.text.secondary).toBe('var(--text-secondary)');
    expect(themeCss()).toContain('--beige-850:rgba(75, 56, 13, 0.13);');
    expect(themeCss()).toContain('--space-4:1rem;');
  });
});
