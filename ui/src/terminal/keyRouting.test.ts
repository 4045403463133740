import { describe, expect, it } from 'vitest';
import { routeTerminalKey, type KeyEventInput, type KeyRoute } from './keyRouting';

const key = (k: string, code: string, mods: Partial<KeyEventInput> = {}): KeyEventInput => ({
  type: 'keydown',
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = (k: string, code: string, mods: Partial<KeyEventInput> = {}) => key(k, code, { ctrlKey: true, ...mods });

describe('terminal key routing', () => {
  const cases: [string, KeyEventInput, KeyRoute, number?][] = [
    ['a plain letter', key('a', 'KeyA'), { kind: 'pass' }],
    ['Ctrl+C for the shell', ctrl('c', 'KeyC'), { kind: 'pass' }],
    ['Ctrl+3 goes to tab 3', ctrl('3', 'Digit3'), { kind: 'gotoTab', n: 3 }],
    ['Meta counts as Ctrl', key('9', 'Digit9', { metaKey: true }), { kind: 'gotoTab', n: 9 }],
    ['Ctrl+Shift+D splits down', ctrl('D', 'KeyD', { shiftKey: true }), { kind: 'shortcut', action: 'splitDown' }],
    ['Ctrl+W stays with the shell', ctrl('w', 'KeyW'), { kind: 'pass' }],
    ['Ctrl+Shift+W is its stand-in', ctrl('W', 'KeyW', { shiftKey: true }), { kind: 'shortcut', action: 'closeTab' }],
    ['Ctrl+Shift+C copies', ctrl('C', 'KeyC', { shiftKey: true }), { kind: 'copy' }],
    ['Ctrl+Shift+V pastes', ctrl('V', 'KeyV', { shiftKey: true }), { kind: 'paste' }],
    ['copy on a Hangul layout', ctrl('ㅊ', 'KeyC', { shiftKey: true }), { kind: 'copy' }],
    ['Ctrl+F searches', ctrl('f', 'KeyF'), { kind: 'search' }],
    ['Ctrl+Shift+F searches', ctrl('F', 'KeyF', { shiftKey: true }), { kind: 'search' }],
    ['Ctrl+= grows the font', ctrl('=', 'Equal'), { kind: 'fontSize', size: 15 }],
    ['Ctrl++ grows the font', ctrl('+', 'Equal', { shiftKey: true }), { kind: 'fontSize', size: 15 }],
    ['Ctrl+- shrinks the font', ctrl('-', 'Minus'), { kind: 'fontSize', size: 13 }],
    ['Ctrl+0 resets the font', ctrl('0', 'Digit0'), { kind: 'fontSize', size: 14 }, 22],
    ['30 is the largest', ctrl('=', 'Equal'), { kind: 'fontSize', size: 30 }, 30],
    ['8 is the smallest', ctrl('-', 'Minus'), { kind: 'fontSize', size: 8 }, 8],
    ['an unloaded size counts as 14', ctrl('=', 'Equal'), { kind: 'fontSize', size: 15 }, 0],
    ['key-up goes to the emulator', ctrl('f', 'KeyF', { type: 'keyup' }), { kind: 'pass' }],
    ['a composing key goes to the input method', ctrl('f', 'KeyF', { isComposing: true }), { kind: 'pass' }],
    ['key code 229 goes to the input method', ctrl('3', 'Digit3', { keyCode: 229 }), { kind: 'pass' }],
  ];
  it.each(cases)('%s', (_, e, route, fontSize = 14) => {
    expect(routeTerminalKey(e, {}, fontSize)).toEqual(route);
  });

  it('honours the user bindings before the built-in keys', () => {
    expect(routeTerminalKey(ctrl('f', 'KeyF'), { myThing: 'ctrl+f' }, 14)).toEqual({ kind: 'shortcut', action: 'myThing' });
    expect(routeTerminalKey(ctrl('b', 'KeyB'), { toggleSidebar: 'ctrl+b' }, 14)).toEqual({
      kind: 'shortcut',
      action: 'toggleSidebar',
    });
  });
});
