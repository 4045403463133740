// What the settings window shows and writes, as pure functions of the store's values: the
// fallbacks before the configuration is loaded, the start-up choice, the names of pinned
// entries, the snippets worth saving, the webhook minutes, the target of the image clear, the
// panel's bounds, and the capture of a new shortcut.
import { DEFAULT_WORD_SEPARATOR } from '../bridge/backend';
import { DEFAULT_KEYBINDS, comboFromEvent, tabNumberFromEvent, type KeyInput, type Keybinds, type ShortcutAction } from '../keys/combos';
import { findPane, type Tab } from '../layout/tree';
import type { Server, Settings, Snippet } from '../model/records';
import { DEFAULT_SETTINGS } from '../store/settings';

export const SETTINGS_SECTIONS = ['appearance', 'terminal', 'startup', 'snippets', 'shortcuts', 'about'] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export const FONT_CHOICES = ['JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Cascadia Mono', 'Consolas', 'Menlo', 'monospace'] as const;

// The login shell (the empty value) and the common shells of Linux, stored as the command name
// that the local session looks up on the PATH.
export const SHELL_CHOICES: ReadonlyArray<{ value: string; label: string | null }> = [
  { value: '', label: null }, // `settings.shellAuto`
  { value: 'bash', label: 'bash' },
  { value: 'zsh', label: 'zsh' },
  { value: 'fish', label: 'fish' },
  { value: 'sh', label: 'sh' },
];

export const WEBHOOK_TEST_TEXT = '[Parlowen] webhook test ✓';

export const SETTINGS_TOASTS = {
  successMs: 4000,
  errorMs: 6000,
  contextMenuErrorMs: 4000,
  keyReservedMs: 2500,
  keyReassignedMs: 2800,
} as const;

// The values the window shows: the store's settings, or the defaults while none are loaded.
// Keys a hand-edited file left out show their defaults too.
export function shownSettings(settings: Settings | null): Settings {
  const shown: Settings = { ...DEFAULT_SETTINGS, pinnedServers: [], keybinds: {} };
  if (!settings) return shown;
  for (const [key, value] of Object.entries(settings)) {
    if (value !== undefined && value !== null) (shown as Record<string, unknown>)[key] = value;
  }
  return shown;
}

export const shownWordSeparator = (settings: Settings | null): string => settings?.wordSeparator ?? DEFAULT_WORD_SEPARATOR;
export const shownLinkClick = (settings: Settings | null): string => settings?.linkClick || 'click';
// Smart right-click copies the selection itself, so copy-on-select is on whatever it holds.
export const copyOnSelectShown = (s: Settings): { checked: boolean; disabled: boolean } => ({
  checked: s.copyOnSelect || s.rightClick === 'smart',
  disabled: s.rightClick === 'smart',
});

// ---- start-up -------------------------------------------------------------------------------

export type StartupChoice = 'restore' | 'pinned' | 'none';
export const STARTUP_CHOICES: ReadonlyArray<{ value: StartupChoice; label: string }> = [
  { value: 'restore', label: 'settings.startupRestore' },
  { value: 'pinned', label: 'settings.startupPinned' },
  { value: 'none', label: 'settings.startupNone' },
];

// An empty mode is read as the older switch says, exactly as the start-up itself reads it.
export function startupChoice(settings: Pick<Settings, 'startupMode' | 'restoreSessions'>): string {
  return settings.startupMode || (settings.restoreSessions === false ? 'none' : 'pinned');
}

// Both keys at once, so that a reader of either one finds the same choice.
export function startupPatch(choice: StartupChoice): Pick<Settings, 'startupMode' | 'restoreSessions'> {
  return { startupMode: choice, restoreSessions: choice === 'restore' };
}

export function pinnedLabel(id: string, servers: readonly Server[]): string {
  if (id === 'local') return 'Local Shell';
  const entry = servers.find((s) => s.id === id);
  return (entry && (entry.name || entry.host || entry.path)) || id;
}

// ---- snippets -------------------------------------------------------------------------------

export const newSnippetRow = (): Snippet => ({ id: '', name: '', body: '', sendEnter: true });

// A row blank in both fields is dropped; a body without a name, or a name without a body, stays.
export const snippetsToSave = (rows: readonly Snippet[]): Snippet[] =>
  rows.filter((r) => r.name.trim() !== '' || r.body.trim() !== '');

const sameSnippet = (a: Snippet, b: Snippet): boolean =>
  a.id === b.id && a.name === b.name && a.body === b.body && a.sendEnter === b.sendEnter;

// The working copy after a save was refused because the file's list was changed by hand since
// `shown` was read: the list as the file now holds it, then every row the user added or changed,
// so that nothing typed is lost and the next save drops nothing added by hand.
export const snippetRowsOnFile = (rows: readonly Snippet[], shown: readonly Snippet[], now: readonly Snippet[]): Snippet[] => [
  ...now,
  ...rows.filter((r) => !shown.some((b) => sameSnippet(b, r)) && !now.some((f) => sameSnippet(f, r))),
];

// ---- notifications --------------------------------------------------------------------------

const U32_MAX = 4_294_967_295;

// Whole minutes as the back end stores them: a negative or non-numeric entry is 0, a fraction is
// cut to its whole part (a fractional value would make every later settings save fail).
export function webhookMinutes(text: string): number {
  const n = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(Math.trunc(n), U32_MAX);
}

export const canTestWebhook = (url: string): boolean => url.trim() !== '';

// ---- image clear ----------------------------------------------------------------------------

// The server of the active tab's active pane when it is an SSH pane (named by its host), else
// this computer (`name` null: the caller names it with `paste.local`).
export interface ClearTarget {
  serverId?: string;
  name: string | null;
}

export function clearImagesTarget(tabs: readonly Tab[], activeTabId: string | null): ClearTarget {
  const tab = tabs.find((t) => t.id === activeTabId);
  const pane = tab && findPane(tab.layout, tab.activePaneId);
  if (pane?.kind !== 'ssh') return { name: null };
  // Never absent for an SSH pane: an absent id would clear this computer's folder instead.
  return { serverId: pane.serverId ?? '', name: pane.host || 'server' };
}

// ---- the panel ------------------------------------------------------------------------------

export const PANEL = {
  left: 120,
  top: 90,
  minLeft: -260,
  keepRight: 80,
  keepBottom: 44,
  // Its size, as the style sheet gives it: 720 × 540 px, at most 94 % and 88 % of the view.
  width: 720,
  height: 540,
  maxWidthShare: 0.94,
  maxHeightShare: 0.88,
} as const;

// The title bar stays within reach: the left edge between −260 and the view's width less 80,
// the top between 0 and the view's height less 44. In a view too small for both, the lower
// bound wins.
export function clampPanel(left: number, top: number, viewWidth: number, viewHeight: number): { left: number; top: number } {
  return {
    left: Math.max(PANEL.minLeft, Math.min(left, viewWidth - PANEL.keepRight)),
    top: Math.max(0, Math.min(top, viewHeight - PANEL.keepBottom)),
  };
}

// Where the panel opens: where it was, moved in only as far as it takes for the whole panel
// (its close button included) to be inside the view.
export function openingPanel(left: number, top: number, viewWidth: number, viewHeight: number): { left: number; top: number } {
  const width = Math.min(PANEL.width, viewWidth * PANEL.maxWidthShare);
  const height = Math.min(PANEL.height, viewHeight * PANEL.maxHeightShare);
  const inside = {
    left: Math.max(0, Math.min(left, viewWidth - width)),
    top: Math.max(0, Math.min(top, viewHeight - height)),
  };
  return clampPanel(inside.left, inside.top, viewWidth, viewHeight);
}

// ---- shortcuts ------------------------------------------------------------------------------

export const SHORTCUT_ROWS: ReadonlyArray<readonly [ShortcutAction, string]> = [
  ['togglePalette', 'sc.palette'],
  ['openSettings', 'sc.settings'],
  ['newLocal', 'sc.newLocal'],
  ['closeTab', 'sc.closeTab'],
  ['nextTab', 'sc.nextTab'],
  ['prevTab', 'sc.prevTab'],
  ['toggleSidebar', 'sc.sidebar'],
  ['splitRight', 'sc.splitRight'],
  ['splitDown', 'sc.splitDown'],
  ['gotoWaiting', 'sc.gotoWaiting'],
];

export const FIXED_SHORTCUTS: ReadonlyArray<readonly [string, string]> = [
  ['Ctrl+1…9', 'sc.gotoTab'],
  ['Ctrl+F', 'sc.find'],
  ['Ctrl+Shift+C / V', 'sc.copyPaste'],
  ['Ctrl+= / - / 0', 'sc.zoom'],
  ['Ctrl+Shift+B / K / T / W', 'sc.termAliases'],
];

const has = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key);
const defaultCombo = (action: string): string => DEFAULT_KEYBINDS.find(([a]) => a === action)?.[1] ?? '';

export type BindingView =
  | { kind: 'capturing' }
  | { kind: 'unbound' }
  | { kind: 'custom'; combo: string }
  | { kind: 'default'; combo: string };

export function bindingView(action: ShortcutAction, keybinds: Keybinds, capturing: boolean): BindingView {
  if (capturing) return { kind: 'capturing' };
  if (!has(keybinds, action)) return { kind: 'default', combo: defaultCombo(action) };
  const combo = keybinds[action];
  return combo === '' ? { kind: 'unbound' } : { kind: 'custom', combo };
}

export const hasCustomBinding = (action: ShortcutAction, keybinds: Keybinds): boolean => has(keybinds, action);

// Every action other than `action` that answers to `combo` (its own binding, or its default
// when it has none or an empty one) gives it up.
function takeCombo(action: ShortcutAction, combo: string, keybinds: Keybinds): { keybinds: Keybinds; moved: ShortcutAction[] } {
  const next: Keybinds = { ...keybinds };
  const moved: ShortcutAction[] = [];
  for (const [other, def] of DEFAULT_KEYBINDS) {
    if (other === action) continue;
    const own = keybinds[other];
    const effective = own ? own : def;
    if (effective === combo) {
      next[other] = '';
      moved.push(other);
    }
  }
  return { keybinds: next, moved };
}

// Reset: the action's default applies again, and it takes that combo the way a capture takes
// one, so that no two rows ever show the same key.
export function resetBinding(action: ShortcutAction, keybinds: Keybinds): { combo: string; keybinds: Keybinds; moved: ShortcutAction[] } {
  const combo = defaultCombo(action);
  const taken = takeCombo(action, combo, keybinds);
  delete taken.keybinds[action];
  return { combo, ...taken };
}

export type CaptureOutcome =
  | { kind: 'stop' } // capturing ends, nothing changes
  | { kind: 'ignore' } // capturing goes on
  | { kind: 'reserved' } // refused; capturing ends
  | { kind: 'bind'; combo: string; keybinds: Keybinds; moved: ShortcutAction[] };

// One key press while `action` is being captured. Another action that answers to the combo
// (its own binding, or its default when it has none or an empty one) gives it up.
export function captureKey(e: KeyInput, action: ShortcutAction, keybinds: Keybinds): CaptureOutcome {
  if (e.key === 'Escape') return { kind: 'stop' };
  const combo = comboFromEvent(e);
  if (combo === null) return { kind: 'ignore' };
  if (!(e.ctrlKey || e.metaKey || e.altKey)) return { kind: 'ignore' };
  if (tabNumberFromEvent(e) !== null) return { kind: 'reserved' };
  const { keybinds: next, moved } = takeCombo(action, combo, keybinds);
  next[action] = combo;
  return { kind: 'bind', combo, keybinds: next, moved };
}
