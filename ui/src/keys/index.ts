// Shortcut resolution against the page's store: the user's bindings are read at every press.
import { appStore } from '../store/appStore';
import { resolveShortcutIn, resolveTerminalShortcutIn, type KeyInput, type ShortcutAction } from './combos';
import { runShortcutActionOn } from './actions';

export * from './combos';

const keybinds = () => appStore.getState().settings?.keybinds ?? {};

export const resolveShortcut = (e: KeyInput): ShortcutAction | null => resolveShortcutIn(e, keybinds());
export const resolveTerminalShortcut = (e: KeyInput): string | null => resolveTerminalShortcutIn(e, keybinds());
export const runShortcutAction = (action: string): void => runShortcutActionOn(appStore.getState(), action);
