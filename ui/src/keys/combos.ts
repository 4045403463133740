// How the page names a key press ("ctrl+shift+d") and which action a press means, in the
// window at large and inside a terminal. Pure: the user's bindings are passed in, so that
// every press reads them afresh and a changed binding applies to the next press.

export type KeyInput = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

export type ShortcutAction =
  | 'toggleSidebar'
  | 'togglePalette'
  | 'openSettings'
  | 'newLocal'
  | 'closeTab'
  | 'nextTab'
  | 'prevTab'
  | 'splitRight'
  | 'splitDown'
  | 'gotoWaiting';

export type Keybinds = Record<string, string>;

// In precedence order: resolution tries the actions in this order.
export const DEFAULT_KEYBINDS: ReadonlyArray<readonly [ShortcutAction, string]> = [
  ['toggleSidebar', 'ctrl+b'],
  ['togglePalette', 'ctrl+k'],
  ['openSettings', 'ctrl+,'],
  ['newLocal', 'ctrl+t'],
  ['closeTab', 'ctrl+w'],
  ['nextTab', 'ctrl+tab'],
  ['prevTab', 'ctrl+shift+tab'],
  ['splitRight', 'ctrl+shift+\\'],
  ['splitDown', 'ctrl+shift+d'],
  ['gotoWaiting', 'ctrl+shift+a'],
];

// Combinations that shells use: inside a terminal they go to the shell unless bound explicitly.
export const SHELL_RESERVED_COMBOS: readonly string[] = ['ctrl+b', 'ctrl+k', 'ctrl+w', 'ctrl+t'];

// Stand-ins for the reserved four, honoured inside a terminal only.
export const TERMINAL_ALIASES: Readonly<Record<string, ShortcutAction>> = {
  'ctrl+shift+b': 'toggleSidebar',
  'ctrl+shift+k': 'togglePalette',
  'ctrl+shift+t': 'newLocal',
  'ctrl+shift+w': 'closeTab',
};

const MODIFIER_KEYS = new Set(['control', 'shift', 'alt', 'meta']);

export function comboFromEvent(e: KeyInput): string | null {
  const key = e.key.toLowerCase();
  if (MODIFIER_KEYS.has(key)) return null;
  // Shift+backslash gives "|" on common layouts; naming it by the key keeps the binding
  // independent of whether Shift is part of it.
  const name = key === ' ' ? 'space' : key === '|' ? '\\' : key;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  parts.push(name);
  return parts.join('+');
}

const DISPLAY: Record<string, string> = {
  ctrl: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  pagedown: 'PgDn',
  pageup: 'PgUp',
  tab: 'Tab',
  space: 'Space',
};

// The "+" key itself ends a combo in "++" (or is the whole combo).
function splitCombo(combo: string): string[] {
  if (combo === '+') return ['+'];
  if (combo.endsWith('++')) return [...combo.slice(0, -2).split('+'), '+'];
  return combo.split('+');
}

export function formatCombo(combo: string): string {
  return splitCombo(combo)
    .map((part) => DISPLAY[part] ?? ([...part].length === 1 ? part.toUpperCase() : part))
    .join('+');
}

export function tabNumberFromEvent(e: KeyInput): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const code = /^Digit([1-9])$/.exec(e.code);
  if (code) return Number(code[1]);
  // The number pad's digits have other codes but the same key values.
  return /^[1-9]$/.test(e.key) ? Number(e.key) : null;
}

const has = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key);

// A custom binding takes its combo from the action whose default it is, and an action bound
// to the empty string never answers to its default.
export function resolveShortcutIn(e: KeyInput, keybinds: Keybinds): ShortcutAction | null {
  const combo = comboFromEvent(e);
  if (combo === null) return null;
  for (const [action] of DEFAULT_KEYBINDS) if (has(keybinds, action) && keybinds[action] === combo) return action;
  for (const [action, def] of DEFAULT_KEYBINDS) if (!has(keybinds, action) && def === combo) return action;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    const key = e.key.toLowerCase();
    if (key === 'pagedown') return 'nextTab';
    if (key === 'pageup') return 'prevTab';
  }
  return null;
}

// Any name the user bound explicitly is answered, known action or not; running an unknown
// name does nothing.
export function resolveTerminalShortcutIn(e: KeyInput, keybinds: Keybinds): string | null {
  const combo = comboFromEvent(e);
  if (combo === null) return null;
  for (const [action, bound] of Object.entries(keybinds)) if (bound === combo) return action;
  if (has(TERMINAL_ALIASES, combo)) return TERMINAL_ALIASES[combo];
  const action = resolveShortcutIn(e, keybinds);
  return action !== null && SHELL_RESERVED_COMBOS.includes(combo) ? null : action;
}
