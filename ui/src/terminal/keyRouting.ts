// What a key press inside a terminal means: a window action taken from the shell, or a key
// for the shell itself. Pure, so that every rule can be checked without an emulator.
import { resolveTerminalShortcutIn, tabNumberFromEvent, type KeyInput, type Keybinds } from '../keys/combos';
import { clamp } from '../layout/tree';
import { isComposing } from '../lib/composing';

export const FONT_SIZE = { min: 8, max: 30, reset: 14 } as const;

export type KeyEventInput = KeyInput & {
  type: string;
  isComposing?: boolean;
  keyCode?: number;
};

export type KeyRoute =
  | { kind: 'pass' }
  | { kind: 'gotoTab'; n: number }
  | { kind: 'shortcut'; action: string }
  | { kind: 'copy' }
  | { kind: 'paste' }
  | { kind: 'search' }
  | { kind: 'fontSize'; size: number };

const PASS: KeyRoute = { kind: 'pass' };

// The letter a press names: its key value, or, on layouts whose keys give no Latin letter
// (Hangul, Cyrillic), the physical key.
function letter(e: KeyInput): string {
  const key = e.key.toLowerCase();
  if (/^[a-z]$/.test(key)) return key;
  const code = /^Key([A-Z])$/.exec(e.code);
  return code ? code[1].toLowerCase() : key;
}

export function routeTerminalKey(e: KeyEventInput, keybinds: Keybinds, fontSize: number | undefined): KeyRoute {
  // Composition keys belong to the input method, and key-up events to the emulator.
  if (e.type !== 'keydown' || isComposing(e)) return PASS;
  const n = tabNumberFromEvent(e);
  if (n !== null) return { kind: 'gotoTab', n };
  const action = resolveTerminalShortcutIn(e, keybinds);
  if (action !== null) return { kind: 'shortcut', action };
  if (!(e.ctrlKey || e.metaKey)) return PASS;
  const l = letter(e);
  if (e.shiftKey && l === 'c') return { kind: 'copy' };
  if (e.shiftKey && l === 'v') return { kind: 'paste' };
  if (l === 'f') return { kind: 'search' };
  const current = fontSize || FONT_SIZE.reset;
  const step = (d: number): KeyRoute => ({ kind: 'fontSize', size: clamp(current + d, FONT_SIZE.min, FONT_SIZE.max) });
  if (e.key === '=' || e.key === '+') return step(1);
  if (e.key === '-') return step(-1);
  if (e.key === '0') return { kind: 'fontSize', size: FONT_SIZE.reset };
  return PASS;
}
