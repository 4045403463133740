import { describe, expect, it, vi } from 'vitest';
import type { AppState } from '../store/createAppStore';
import { runShortcutActionOn } from './actions';
import {
  comboFromEvent,
  formatCombo,
  resolveShortcutIn,
  resolveTerminalShortcutIn,
  tabNumberFromEvent,
  type KeyInput,
} from './combos';

// "ctrl+shift+d" → the event of that press; `meta` stands for the Windows/Command key.
function press(spec: string, code = ''): KeyInput {
  const parts = spec === '+' ? ['+'] : spec.split('+');
  const key = parts.pop()!;
  return {
    key,
    code,
    ctrlKey: parts.includes('ctrl'),
    metaKey: parts.includes('meta'),
    altKey: parts.includes('alt'),
    shiftKey: parts.includes('shift'),
  };
}

describe('combos', () => {
  it.each([
    ['ctrl+shift+D', 'ctrl+shift+d'],
    ['meta+b', 'ctrl+b'],
    ['shift+alt+ctrl+Tab', 'ctrl+alt+shift+tab'],
    ['ctrl+ ', 'ctrl+space'],
    ['ctrl+shift+|', 'ctrl+shift+\\'],
    ['ctrl+PageDown', 'ctrl+pagedown'],
    ['F5', 'f5'],
    ['ctrl+Control', null],
    ['shift+Shift', null],
    ['Meta', null],
  ])('%j is %j', (spec, combo) => {
    expect(comboFromEvent(press(spec))).toBe(combo);
  });

  it.each([
    ['ctrl+shift+\\', 'Ctrl+Shift+\\'],
    ['ctrl+pagedown', 'Ctrl+PgDn'],
    ['ctrl+f5', 'Ctrl+f5'],
    ['ctrl+alt+space', 'Ctrl+Alt+Space'],
    ['ctrl+shift+tab', 'Ctrl+Shift+Tab'],
    ['ctrl+,', 'Ctrl+,'],
    ['ctrl+arrowup', 'Ctrl+arrowup'],
    ['ctrl++', 'Ctrl++'],
  ])('%j shows as %j', (combo, text) => {
    expect(formatCombo(combo)).toBe(text);
  });

  it.each([
    ['ctrl+1', 'Digit1', 1],
    ['meta+9', 'Digit9', 9],
    ['ctrl+1', 'Numpad1', 1],
    ['ctrl+!', 'Digit1', 1], // the physical key counts, whatever it types
    ['ctrl+shift+1', 'Digit1', null],
    ['ctrl+alt+1', 'Digit1', null],
    ['ctrl+0', 'Digit0', null],
    ['1', 'Digit1', null],
  ])('%j (%s) goes to tab %j', (spec, code, n) => {
    expect(tabNumberFromEvent(press(spec, code))).toBe(n);
  });
});

describe('shortcut resolution', () => {
  it.each([
    // combo, keybinds, in the window, in a terminal
    ['ctrl+b', {}, 'toggleSidebar', null],
    ['ctrl+shift+b', {}, null, 'toggleSidebar'],
    ['ctrl+b', { toggleSidebar: 'ctrl+b' }, 'toggleSidebar', 'toggleSidebar'],
    ['ctrl+b', { splitDown: 'ctrl+b' }, 'splitDown', 'splitDown'],
    ['ctrl+shift+d', { splitDown: 'ctrl+b' }, null, null],
    ['ctrl+w', { closeTab: '' }, null, null],
    ['ctrl+t', {}, 'newLocal', null],
    ['ctrl+shift+t', {}, null, 'newLocal'],
    ['ctrl+shift+|', {}, 'splitRight', 'splitRight'],
    ['ctrl+,', {}, 'openSettings', 'openSettings'],
    ['ctrl+shift+a', {}, 'gotoWaiting', 'gotoWaiting'],
    ['ctrl+shift+PageDown', {}, 'nextTab', 'nextTab'],
    ['meta+PageUp', {}, 'prevTab', 'prevTab'],
    ['ctrl+alt+PageDown', {}, null, null],
    ['ctrl+PageDown', { nextTab: 'ctrl+pagedown', prevTab: '' }, 'nextTab', 'nextTab'],
    ['ctrl+j', { custom: 'ctrl+j' }, null, 'custom'],
    ['ctrl+x', {}, null, null],
  ])('%j with %j: %j in the window, %j in a terminal', (spec, keybinds, inWindow, inTerminal) => {
    expect(resolveShortcutIn(press(spec), keybinds)).toBe(inWindow);
    expect(resolveTerminalShortcutIn(press(spec), keybinds)).toBe(inTerminal);
  });

  it.each([
    ['toggleSidebar', 'toggleSidebar', []],
    ['togglePalette', 'togglePalette', []],
    ['openSettings', 'toggleSettings', [true]],
    ['newLocal', 'openLocalTab', ['zsh']],
    ['closeTab', 'closeActivePane', []],
    ['nextTab', 'nextTab', []],
    ['prevTab', 'prevTab', []],
    ['splitRight', 'splitActive', ['row']],
    ['splitDown', 'splitActive', ['col']],
    ['gotoWaiting', 'gotoWaitingPane', []],
  ])('%s runs %s%j', (action, method, args) => {
    const calls: Array<[string, unknown[]]> = [];
    const state = new Proxy({ settings: { defaultShell: '/usr/bin/zsh' } } as unknown as AppState, {
      get: (target, prop: string) =>
        prop in target ? target[prop as keyof AppState] : vi.fn((...a: unknown[]) => void calls.push([prop, a])),
    });
    runShortcutActionOn(state, action);
    runShortcutActionOn(state, 'unknown');
    expect(calls).toEqual([[method, args]]);
  });
});
