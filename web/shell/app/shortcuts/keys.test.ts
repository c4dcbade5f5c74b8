import { describe, expect, it } from 'vitest';
import { holdStart, shortcutFor, type KeyLike } from './keys';

const key = (k: string, code = '', mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const at = (path: string, more: { dialogOpen?: boolean; editable?: boolean } = {}) => ({
  path,
  dialogOpen: false,
  editable: false,
  ...more,
});

describe('global shortcuts', () => {
  it.each([
    ['Ctrl+\\', key('\\', 'Backslash', { ctrlKey: true }), at('/'), 'toggle-sidebar'],
    ['⌘+\\', key('\\', 'Backslash', { metaKey: true }), at('/'), 'toggle-sidebar'],
    ['Ctrl+\\ even with a dialog open', key('\\', 'Backslash', { ctrlKey: true }), at('/', { dialogOpen: true }), 'toggle-sidebar'],
    ['? outside a field', key('?', 'Slash', { shiftKey: true }), at('/sales'), 'shortcuts'],
    ['? typed into a field', key('?', 'Slash', { shiftKey: true }), at('/sales', { editable: true }), null],
    ['? with a dialog open', key('?', 'Slash', { shiftKey: true }), at('/sales', { dialogOpen: true }), null],
    ['Ctrl+N', key('n', 'KeyN', { ctrlKey: true }), at('/sales'), 'new-sale'],
    ['Ctrl+N on a French keyboard (physical key)', key(',', 'KeyN', { ctrlKey: true }), at('/sales'), 'new-sale'],
    ['Ctrl+N on the till', key('n', 'KeyN', { ctrlKey: true }), at('/pos'), null],
    ['Ctrl+Shift+N', key('N', 'KeyN', { ctrlKey: true, shiftKey: true }), at('/sales'), null],
    ['Ctrl+Alt+N', key('n', 'KeyN', { ctrlKey: true, altKey: true }), at('/sales'), null],
    ['Ctrl+M', key('m', 'KeyM', { ctrlKey: true }), at('/my-sales'), 'till-toggle'],
    ['/ outside the till', key('/', 'Slash'), at('/inventory'), 'search'],
    ['/ on the till', key('/', 'Slash'), at('/pos'), null],
    ['/ in a field', key('/', 'Slash'), at('/inventory', { editable: true }), null],
    ['a plain letter', key('a', 'KeyA'), at('/'), null],
  ])('%s', (_name, e, ctx, action) => {
    expect(shortcutFor(e, ctx)).toBe(action);
  });
});

describe('modifier hold', () => {
  const down = (k: string, mods: Partial<KeyLike & { repeat: boolean }> = {}) => ({ ...key(k), repeat: false, ...mods });
  it.each([
    ['Control alone', down('Control', { ctrlKey: true }), 'ctrl'],
    ['Alt alone', down('Alt', { altKey: true }), 'alt'],
    ['Control while Alt is held', down('Control', { ctrlKey: true, altKey: true }), null],
    ['Alt while Control is held', down('Alt', { altKey: true, ctrlKey: true }), null],
    ['a repeat', down('Control', { ctrlKey: true, repeat: true }), null],
    ['Control with Shift', down('Control', { ctrlKey: true, shiftKey: true }), null],
    ['another key', down('a'), null],
  ])('%s', (_name, e, held) => {
    expect(holdStart(e)).toBe(held);
  });
});
